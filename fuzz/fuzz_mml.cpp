// MML text: the tokenizer and parser, the typed value readers, and both
// writers, whose output must read back as the same tree.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "harness.h"
#include "mml.h"

// Both trees walked in the same order without recursion (nesting is only
// bounded by the input); false at the first difference.
static bool _same_tree(MMLObject* a, MMLObject* b) {
	std::vector<std::pair<NodeIdx, NodeIdx>> todo = {{mml_root(a), mml_root(b)}};
	while (!todo.empty()) {
		auto [x, y] = todo.back();
		todo.pop_back();
		if (strcmp(mml_get_name(a, x), mml_get_name(b, y)) != 0) return false;
		if (strcmp(mml_getval_str(a, x), mml_getval_str(b, y)) != 0) return false;
		NodeIdx cx = mml_get_first_child(a, x), cy = mml_get_first_child(b, y);
		for (; cx && cy; cx = mml_get_next(a, cx), cy = mml_get_next(b, cy)) todo.push_back({cx, cy});
		if (cx || cy) return false;
	}
	return true;
}

static void _read_values(MMLObject* mml) {
	volatile float sink = 0.0f;
	for (NodeIdx n = 0; n < mml->nodes.size; ++n) {
		sink = sink + (float)mml_getval_uint(mml, n) + (float)mml_getval_int(mml, n);
		sink = sink + mml_getval_float(mml, n) + mml_getval_vec2(mml, n).x;
		sink = sink + mml_getval_rectf(mml, n).bottom + (float)mml_getval_color(mml, n);
		sink = sink + (float)mml_getval_bool(mml, n) + (float)mml_count_children(mml, n);
	}
}

// The written text must parse, give the same tree, and write itself again.
static void _check_writer(MMLObject* doc, char* (*write)(MMLObject*)) {
	char* text = write(doc);
	MMLObject again;
	if (!mml_deserialize(&again, text)) {
		fprintf(stderr, "written text does not parse: %s\n%s\n", mml_last_error(&again), text);
		abort();
	}
	if (!_same_tree(doc, &again)) {
		fprintf(stderr, "written text reads back as another tree:\n%s\n", text);
		abort();
	}
	char* text2 = write(&again);
	if (strcmp(text, text2) != 0) abort();
	MEM_FREE(text2);
	mml_free(&again);
	MEM_FREE(text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_mml");
	std::string text = fuzz_text(data, size);
	MMLObject doc;
	if (!mml_deserialize(&doc, text.c_str())) {
		if (mml_last_error(&doc)[0] == '\0') abort();  // a refusal says why
		return 0;
	}
	_read_values(&doc);
	_check_writer(&doc, mml_serialize);
	_check_writer(&doc, mml_serialize_compact);
	mml_free(&doc);
	return 0;
}
