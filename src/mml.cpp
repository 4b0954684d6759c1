// mml: tokenizer, parser, writers and the node/value API of MML documents.
//
// The tokenizer and the parser touch nothing but their inputs and the
// document, and neither recurses: the parser walks the tree with its own
// stack, so the nesting depth of a document costs heap, never C stack.
#include "mml.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "memory.h"

static constexpr uint32_t MML_NODES_RESERVE = 64;
static constexpr uint32_t MML_POOL_RESERVE = 1024;
static constexpr uint32_t MML_TOKENS_RESERVE = 300;
static constexpr uint32_t MML_NONE = 0xFFFFFFFF;
// Room for the longest "%f" of a float (FLT_MAX has 39 integer digits).
static constexpr size_t MML_NUMBER_BUF = 64;

static void _set_error(MMLObject* mml, const char* message) {
	snprintf(mml->last_error, sizeof(mml->last_error), "%s", message);
}

// ---------------------------------------------------------------------------
// Storage

static MMLNode* _nodes(MMLObject* mml) {
	return DARRAY_DATA(&mml->nodes, MMLNode);
}

static char* _pool(MMLObject* mml) {
	return DARRAY_DATA(&mml->strings, char);
}

static void _init_arrays(MMLObject* mml) {
	mml->nodes = darray_create(sizeof(MMLNode), MML_NODES_RESERVE);
	mml->strings = darray_create(1, MML_POOL_RESERVE);
	mml->last_error[0] = '\0';
}

static NodeIdx _add_node(MMLObject* mml, uint32_t name, uint32_t value) {
	DArray* a = &mml->nodes;
	if (a->size == a->reserved) {
		uint32_t room = a->size + a->size / 2;
		darray_reserve(a, room > a->size ? room : a->size + 1);
	}
	NodeIdx idx = a->size;
	MMLNode node = {name, value, 0, 0};
	darray_append(a, &node);
	return idx;
}

// Makes room for n more pool bytes: the room becomes the first of
// length * 1.5^k that exceeds what is needed, rounded down once at the end.
// Kept as the exact fraction length * 3^k / 2^k (under 2^90 for any pool).
static void _pool_room(MMLObject* mml, size_t n) {
	DArray* a = &mml->strings;
	uint64_t needed = (uint64_t)a->size + n;
	if (needed <= a->reserved) return;
	if (needed > UINT32_MAX) LOG_ERROR("MML string pool overflow");
	unsigned __int128 num = a->size, den = 1;
	while (num != 0 && num <= needed * den) {
		num *= 3;
		den *= 2;
	}
	uint64_t room = num == 0 ? needed : (uint64_t)(num / den);
	if (room < needed || room > UINT32_MAX) room = needed;
	darray_reserve(a, (uint32_t)room);
}

// Offset of text when it lies inside the pool, else MML_NONE. Lets callers
// pass a name or value of this very document, which growing the pool moves.
static uint32_t _pool_offset_of(MMLObject* mml, const char* text) {
	const char* pool = _pool(mml);
	if (text >= pool && text < pool + mml->strings.size) return (uint32_t)(text - pool);
	return MML_NONE;
}

// Copies text (len bytes and a NUL) to the end of the pool; returns its offset.
static uint32_t _pool_add(MMLObject* mml, const char* text, size_t len) {
	uint32_t own = _pool_offset_of(mml, text);
	_pool_room(mml, len + 1);
	char* pool = _pool(mml);
	if (own != MML_NONE) text = pool + own;
	uint32_t offset = mml->strings.size;
	darray_append_multi(&mml->strings, text, (uint32_t)len + 1);
	return offset;
}

// Replaces the string at *offset: in place when the new text is not
// longer, else appended to the pool with *offset moved to it.
static void _pool_replace(MMLObject* mml, uint32_t* offset, const char* text) {
	size_t len = strlen(text);
	char* current = _pool(mml) + *offset;
	if (len <= strlen(current)) {
		memmove(current, text, len + 1);
		return;
	}
	*offset = _pool_add(mml, text, len);
}

void mml_empty(MMLObject* mml) {
	_init_arrays(mml);
	mml_node(mml, "root", "_");
}

void mml_free(MMLObject* mml) {
	darray_free(&mml->nodes);
	darray_free(&mml->strings);
}

const char* mml_last_error(MMLObject* mml) {
	return mml->last_error;
}

void mml_cleanup(void) {
}

// ---------------------------------------------------------------------------
// Tokenizer

enum : uint8_t {
	CH_OTHER = 0,
	CH_SPACE,
	CH_OPEN,
	CH_CLOSE,
	CH_HASH,
	CH_QUOTE,
	CH_END
};

static constexpr struct CharClasses {
	uint8_t c[256];
	constexpr CharClasses() : c() {
		c[0] = CH_END;
		for (uint8_t ch : {'\t', '\n', '\f', '\r', ' '}) c[ch] = CH_SPACE;  // not VT
		c[uint8_t('(')] = CH_OPEN;
		c[uint8_t(')')] = CH_CLOSE;
		c[uint8_t('#')] = CH_HASH;
		c[uint8_t('"')] = CH_QUOTE;
	}
} char_class;

static inline uint8_t _class(const char* p) {
	return char_class.c[(uint8_t)*p];
}

static inline void _emit(DArray* tokens, uint32_t kind, const char* text, size_t length) {
	MMLToken t = {kind, text, (uint32_t)length};
	darray_append(tokens, &t);
}

bool mml_tokenize(MMLObject* mml, const char* text, DArray* tokens) {
	*tokens = darray_create(sizeof(MMLToken), MML_TOKENS_RESERVE);
	const char* p = text;
	for (;;) {
		switch (_class(p)) {
		case CH_END:
			return true;
		case CH_SPACE:
			p++;
			break;
		case CH_OPEN:
		case CH_CLOSE:
			_emit(tokens, *p == '(' ? MML_TOK_OPEN : MML_TOK_CLOSE, NULL, 0);
			p++;
			break;
		case CH_HASH:
			p = strchr(p, '\n');
			if (!p) {
				_set_error(mml, "TOKENIZER: No newline after last comment");
				return false;
			}
			p++;
			break;
		case CH_QUOTE: {
			const char* start = ++p;
			// A backslash takes the byte after it along, unless that is the end.
			while (*p != '"' && *p != '\0') p += (p[0] == '\\' && p[1] != '\0') ? 2 : 1;
			if (*p == '\0') {
				_set_error(mml, "TOKENIZER: Open qouted literal in the end");
				return false;
			}
			_emit(tokens, MML_TOK_LITERAL, start, (size_t)(p - start));
			p++;
			break;
		}
		default: {
			// A bare literal runs to whitespace, a brace or '#'; a quote
			// inside it is an ordinary byte.
			const char* start = p++;
			while (_class(p) == CH_OTHER || _class(p) == CH_QUOTE) p++;
			if (*p == '\0') {
				_set_error(mml, "TOKENIZER: Unexpected literal in the end");
				return false;
			}
			_emit(tokens, MML_TOK_LITERAL, start, (size_t)(p - start));
			break;
		}
		}
	}
}

// ---------------------------------------------------------------------------
// Escapes

uint32_t mml_remove_escapes(const char* src, uint32_t length, char* dest) {
	const char* end = src + length;
	char* out = dest;
	for (;;) {
		const char* bs = (const char*)memchr(src, '\\', (size_t)(end - src));
		if (!bs) break;
		memcpy(out, src, (size_t)(bs - src));
		out += bs - src;
		if (bs + 1 == end) {
			// A lone backslash at the very end stands for itself.
			*out++ = '\\';
			src = end;
			break;
		}
		switch (bs[1]) {
		case 'n': *out++ = '\n'; break;
		case 't': *out++ = '\t'; break;
		case 'r': *out++ = '\r'; break;
		case 'b': *out++ = '\b'; break;
		default: *out++ = bs[1]; break;
		}
		src = bs + 2;
	}
	memcpy(out, src, (size_t)(end - src));
	out += end - src;
	return (uint32_t)(out - dest);
}

enum : uint8_t {
	ESC_NONE = 0,
	ESC_QUOTE = 1,        // needs quotes
	ESC_ESCAPE = 3        // needs quotes and a backslash
};

static constexpr struct EscapeClasses {
	uint8_t c[256];
	constexpr EscapeClasses() : c() {
		// FF separates tokens too, so it must be quoted to read back.
		for (uint8_t ch : {' ', '\f', '#', '(', ')'}) c[ch] = ESC_QUOTE;
		for (uint8_t ch : {'\b', '\t', '\n', '\r', '"', '\\'}) c[ch] = ESC_ESCAPE;
	}
} escape_class;

// Makes room for n more bytes in a byte array, growing it geometrically.
static char* _bytes_room(DArray* out, size_t n) {
	uint64_t needed = (uint64_t)out->size + n;
	if (needed > UINT32_MAX) LOG_ERROR("MML text too large");
	if (needed > out->reserved) {
		uint64_t room = (uint64_t)out->reserved * 2;
		if (room < needed) room = needed;
		if (room > UINT32_MAX) room = UINT32_MAX;
		darray_reserve(out, (uint32_t)room);
	}
	return DARRAY_DATA(out, char) + out->size;
}

uint32_t mml_insert_escapes(const char* text, DArray* out) {
	uint8_t need = text[0] == '\0' ? ESC_QUOTE : ESC_NONE;
	size_t len = 0;
	for (const char* p = text; *p; ++p, ++len) need |= escape_class.c[(uint8_t)*p];

	if (need == ESC_NONE) {
		_bytes_room(out, len);
		darray_append_multi(out, text, (uint32_t)len);
		return (uint32_t)len;
	}
	char* start = _bytes_room(out, 2 * len + 2);
	char* w = start;
	*w++ = '"';
	for (const char* p = text; *p; ++p) {
		if (escape_class.c[(uint8_t)*p] != ESC_ESCAPE) {
			*w++ = *p;
			continue;
		}
		*w++ = '\\';
		switch (*p) {
		case '\b': *w++ = 'b'; break;
		case '\t': *w++ = 't'; break;
		case '\n': *w++ = 'n'; break;
		case '\r': *w++ = 'r'; break;
		default: *w++ = *p; break;
		}
	}
	*w++ = '"';
	uint32_t written = (uint32_t)(w - start);
	darray_resize(out, out->size + written);
	return written;
}

// ---------------------------------------------------------------------------
// Parser

// Builds a node from the span [start, end) without its children: checks the
// span's shape, decodes name and value into the pool.
static bool _open_node(MMLObject* mml, const MMLToken* t, uint32_t start, uint32_t end, NodeIdx* node) {
	if (end - start < 4) {
		_set_error(mml, "PARSER: Node must contain at least 4 tokens");
		return false;
	}
	if (t[start].kind != MML_TOK_OPEN || t[end - 1].kind != MML_TOK_CLOSE) {
		_set_error(mml, "PARSER: Node must begin and end with proper braces");
		return false;
	}
	const MMLToken* name = &t[start + 1];
	const MMLToken* value = &t[start + 2];
	if (name->kind != MML_TOK_LITERAL || value->kind != MML_TOK_LITERAL) {
		_set_error(mml, "PARSER: Node must have name and value");
		return false;
	}
	_pool_room(mml, (size_t)name->length + 1 + value->length + 1);
	char* pool = _pool(mml);
	uint32_t name_off = mml->strings.size;
	uint32_t n = mml_remove_escapes(name->text, name->length, pool + name_off);
	pool[name_off + n] = '\0';
	uint32_t value_off = name_off + n + 1;
	n = mml_remove_escapes(value->text, value->length, pool + value_off);
	pool[value_off + n] = '\0';
	darray_resize(&mml->strings, value_off + n + 1);
	*node = _add_node(mml, name_off, value_off);
	return true;
}

// For every '(' the index of its ')' (the first token after it where the
// brace depth returns to 0), MML_NONE when it has none. One pass: while a
// '(' is open its slot links to the '(' opened before it.
static uint32_t* _match_braces(const MMLToken* t, uint32_t count) {
	uint32_t* match = (uint32_t*)MEM_ALLOC(sizeof(uint32_t) * (count ? count : 1));
	uint32_t open = MML_NONE;
	for (uint32_t i = 0; i < count; ++i) {
		if (t[i].kind == MML_TOK_OPEN) {
			match[i] = open;
			open = i;
		} else if (t[i].kind == MML_TOK_CLOSE && open != MML_NONE) {
			uint32_t outer = match[open];
			match[open] = i;
			open = outer;
		}
	}
	while (open != MML_NONE) {
		uint32_t outer = match[open];
		match[open] = MML_NONE;
		open = outer;
	}
	return match;
}

struct ParseFrame {
	uint32_t pos;        // next token to look at
	uint32_t end;        // one past the node's ')'
	NodeIdx node;
	NodeIdx last_child;  // 0 = none yet
};

// Depth-first over the node spans, in the order a recursive descent would
// take, so the first fault found and its message are the same.
static bool _parse(MMLObject* mml, const MMLToken* t, uint32_t count, const uint32_t* match) {
	NodeIdx root;
	if (!_open_node(mml, t, 0, count, &root)) return false;

	DArray stack = darray_create(sizeof(ParseFrame), 64);
	ParseFrame first = {3, count, root, 0};
	darray_append(&stack, &first);
	bool ok = true;
	while (ok && stack.size > 0) {
		ParseFrame* f = DARRAY_DATA(&stack, ParseFrame) + stack.size - 1;
		if (f->pos == f->end - 1) {
			darray_pop(&stack);
			continue;
		}
		const MMLToken* tok = &t[f->pos];
		if (tok->kind == MML_TOK_LITERAL) {
			_set_error(mml, "PARSER: Unexpected literal");
			ok = false;
		} else if (tok->kind == MML_TOK_CLOSE) {
			_set_error(mml, "PARSER: Unexpected closing brace");
			ok = false;
		} else if (match[f->pos] == MML_NONE || match[f->pos] >= f->end - 1) {
			_set_error(mml, "PARSER: Misplaced brace");
			ok = false;
		} else {
			uint32_t child_start = f->pos, child_end = match[f->pos] + 1;
			NodeIdx child;
			if (!_open_node(mml, t, child_start, child_end, &child)) {
				ok = false;
				break;
			}
			MMLNode* nodes = _nodes(mml);
			if (f->last_child) nodes[f->last_child].next = child;
			else nodes[f->node].first_child = child;
			f->last_child = child;
			f->pos = child_end;
			ParseFrame next = {child_start + 3, child_end, child, 0};
			darray_append(&stack, &next);  // f is stale from here on
		}
	}
	darray_free(&stack);
	return ok;
}

bool mml_parse(MMLObject* mml, DArray* tokens) {
	const MMLToken* t = DARRAY_DATA(tokens, MMLToken);
	uint32_t* match = _match_braces(t, tokens->size);
	bool ok = _parse(mml, t, tokens->size, match);
	MEM_FREE(match);
	return ok;
}

bool mml_deserialize(MMLObject* mml, const char* text) {
	_init_arrays(mml);
	DArray tokens;
	bool ok = mml_tokenize(mml, text, &tokens) && mml_parse(mml, &tokens);
	darray_free(&tokens);
	if (!ok) mml_free(mml);
	return ok;
}

// ---------------------------------------------------------------------------
// Writers. Both walk the tree with their own stack of open ancestors.

static void _write_bytes(DArray* out, const char* s, size_t n) {
	_bytes_room(out, n);
	darray_append_multi(out, s, (uint32_t)n);
}

static void _write_spaces(DArray* out, size_t n) {
	memset(_bytes_room(out, n), ' ', n);
	darray_resize(out, out->size + (uint32_t)n);
}

static char* _finish(DArray* out) {
	_bytes_room(out, 1)[0] = '\0';
	char* text = (char*)MEM_ALLOC((size_t)out->size + 1);
	memcpy(text, out->data, (size_t)out->size + 1);
	darray_free(out);
	return text;
}

static char* _serialize(MMLObject* mml, bool readable) {
	DArray out = darray_create(1, MML_POOL_RESERVE);
	DArray stack = darray_create(sizeof(NodeIdx), 64);
	NodeIdx n = 0;
	for (;;) {
		const MMLNode* node = &_nodes(mml)[n];
		if (readable) {
			_write_spaces(&out, (size_t)stack.size * 4);
			_write_bytes(&out, "( ", 2);
		} else {
			_write_bytes(&out, "(", 1);
		}
		mml_insert_escapes(_pool(mml) + node->name, &out);
		_write_bytes(&out, " ", 1);
		mml_insert_escapes(_pool(mml) + node->value, &out);
		if (node->first_child) {
			if (readable) _write_bytes(&out, "\n", 1);
			darray_append(&stack, &n);
			n = node->first_child;
			continue;
		}
		if (readable) _write_bytes(&out, " )\n", 3);
		else _write_bytes(&out, ")", 1);
		// Climb until a sibling follows; the root's own links are not part of the tree.
		for (;;) {
			if (stack.size == 0) goto done;
			NodeIdx next = _nodes(mml)[n].next;
			if (next) {
				n = next;
				break;
			}
			n = *(NodeIdx*)darray_pop(&stack);
			if (readable) {
				_write_spaces(&out, (size_t)stack.size * 4);
				_write_bytes(&out, ")\n", 2);
			} else {
				_write_bytes(&out, ")", 1);
			}
		}
	}
done:
	darray_free(&stack);
	return _finish(&out);
}

char* mml_serialize(MMLObject* mml) {
	return _serialize(mml, true);
}

char* mml_serialize_compact(MMLObject* mml) {
	return _serialize(mml, false);
}

// ---------------------------------------------------------------------------
// Nodes

NodeIdx mml_root(MMLObject* mml) {
	(void)mml;
	return 0;
}

NodeIdx mml_node(MMLObject* mml, const char* name, const char* value) {
	// Each text is a string of its own: the value may find the pool grown
	// (and moved) by the name.
	uint32_t value_own = _pool_offset_of(mml, value);
	uint32_t name_off = _pool_add(mml, name, strlen(name));
	if (value_own != MML_NONE) value = _pool(mml) + value_own;
	uint32_t value_off = _pool_add(mml, value, strlen(value));
	return _add_node(mml, name_off, value_off);
}

MMLNode* mml_get_nodeptr(MMLObject* mml, NodeIdx node) {
	return &_nodes(mml)[node];
}

const char* mml_get_str(MMLObject* mml, uint32_t offset) {
	return _pool(mml) + offset;
}

const char* mml_get_name(MMLObject* mml, NodeIdx node) {
	return _pool(mml) + _nodes(mml)[node].name;
}

void mml_set_name(MMLObject* mml, NodeIdx node, const char* name) {
	uint32_t offset = _nodes(mml)[node].name;
	_pool_replace(mml, &offset, name);
	_nodes(mml)[node].name = offset;
}

NodeIdx mml_get_first_child(MMLObject* mml, NodeIdx node) {
	return _nodes(mml)[node].first_child;
}

NodeIdx mml_get_next(MMLObject* mml, NodeIdx node) {
	return _nodes(mml)[node].next;
}

uint32_t mml_count_children(MMLObject* mml, NodeIdx node) {
	uint32_t count = 0;
	for (NodeIdx c = _nodes(mml)[node].first_child; c; c = _nodes(mml)[c].next) count++;
	return count;
}

// First node named `name` in the sibling chain starting at `from`, or 0.
static NodeIdx _find(MMLObject* mml, NodeIdx from, const char* name) {
	const MMLNode* nodes = _nodes(mml);
	const char* pool = _pool(mml);
	for (NodeIdx c = from; c; c = nodes[c].next) {
		if (strcmp(pool + nodes[c].name, name) == 0) return c;
	}
	return 0;
}

NodeIdx mml_get_child(MMLObject* mml, NodeIdx node, const char* name) {
	return _find(mml, _nodes(mml)[node].first_child, name);
}

NodeIdx mml_get_sibling(MMLObject* mml, NodeIdx node, const char* name) {
	return _find(mml, _nodes(mml)[node].next, name);
}

bool mml_remove_child(MMLObject* mml, NodeIdx parent, const char* name) {
	MMLNode* nodes = _nodes(mml);
	NodeIdx* link = &nodes[parent].first_child;
	while (*link) {
		if (strcmp(_pool(mml) + nodes[*link].name, name) == 0) {
			*link = nodes[*link].next;
			return true;
		}
		link = &nodes[*link].next;
	}
	return false;
}

bool mml_insert_after(MMLObject* mml, NodeIdx parent, NodeIdx new_node, const char* name) {
	NodeIdx at = mml_get_child(mml, parent, name);
	if (!at) return false;
	MMLNode* nodes = _nodes(mml);
	nodes[new_node].next = nodes[at].next;
	nodes[at].next = new_node;
	return true;
}

void mml_append(MMLObject* mml, NodeIdx parent, NodeIdx child) {
	MMLNode* nodes = _nodes(mml);
	nodes[child].next = 0;  // it becomes the last child
	NodeIdx* link = &nodes[parent].first_child;
	while (*link) link = &nodes[*link].next;
	*link = child;
}

// ---------------------------------------------------------------------------
// Typed values

const char* mml_getval_str(MMLObject* mml, NodeIdx node) {
	return _pool(mml) + _nodes(mml)[node].value;
}

uint32_t mml_getval_uint(MMLObject* mml, NodeIdx node) {
	unsigned v = 0;
	sscanf(mml_getval_str(mml, node), "%u", &v);
	return v;
}

int32_t mml_getval_int(MMLObject* mml, NodeIdx node) {
	int v = 0;
	sscanf(mml_getval_str(mml, node), "%d", &v);
	return v;
}

float mml_getval_float(MMLObject* mml, NodeIdx node) {
	float v = 0.0f;
	sscanf(mml_getval_str(mml, node), "%f", &v);
	return v;
}

Vector2 mml_getval_vec2(MMLObject* mml, NodeIdx node) {
	Vector2 v = {0.0f, 0.0f};
	sscanf(mml_getval_str(mml, node), "%f,%f", &v.x, &v.y);
	return v;
}

RectF mml_getval_rectf(MMLObject* mml, NodeIdx node) {
	RectF r = {0.0f, 0.0f, 0.0f, 0.0f};
	sscanf(mml_getval_str(mml, node), "%f,%f,%f,%f", &r.left, &r.top, &r.right, &r.bottom);
	return r;
}

Color mml_getval_color(MMLObject* mml, NodeIdx node) {
	unsigned r = 0, g = 0, b = 0, a = 0;
	sscanf(mml_getval_str(mml, node), "%u,%u,%u,%u", &r, &g, &b, &a);
	return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFFu) << 24;
}

bool mml_getval_bool(MMLObject* mml, NodeIdx node) {
	return strcmp(mml_getval_str(mml, node), "true") == 0;
}

void mml_setval_str(MMLObject* mml, NodeIdx node, const char* value) {
	uint32_t offset = _nodes(mml)[node].value;
	_pool_replace(mml, &offset, value);
	_nodes(mml)[node].value = offset;
}

void mml_setval_uint(MMLObject* mml, NodeIdx node, uint32_t value) {
	char buf[MML_NUMBER_BUF];
	snprintf(buf, sizeof(buf), "%u", (unsigned)value);
	mml_setval_str(mml, node, buf);
}

void mml_setval_int(MMLObject* mml, NodeIdx node, int32_t value) {
	char buf[MML_NUMBER_BUF];
	snprintf(buf, sizeof(buf), "%d", (int)value);
	mml_setval_str(mml, node, buf);
}

void mml_setval_float(MMLObject* mml, NodeIdx node, float value) {
	char buf[MML_NUMBER_BUF];
	snprintf(buf, sizeof(buf), "%f", (double)value);
	mml_setval_str(mml, node, buf);
}

void mml_setval_vec2(MMLObject* mml, NodeIdx node, Vector2 value) {
	char buf[MML_NUMBER_BUF * 2];
	snprintf(buf, sizeof(buf), "%f,%f", (double)value.x, (double)value.y);
	mml_setval_str(mml, node, buf);
}

void mml_setval_rectf(MMLObject* mml, NodeIdx node, RectF value) {
	char buf[MML_NUMBER_BUF * 4];
	snprintf(buf, sizeof(buf), "%f,%f,%f,%f", (double)value.left, (double)value.top,
	         (double)value.right, (double)value.bottom);
	mml_setval_str(mml, node, buf);
}

void mml_setval_color(MMLObject* mml, NodeIdx node, Color value) {
	char buf[MML_NUMBER_BUF];
	snprintf(buf, sizeof(buf), "%hhu,%hhu,%hhu,%hhu", (unsigned char)(value & 0xFF),
	         (unsigned char)(value >> 8 & 0xFF), (unsigned char)(value >> 16 & 0xFF),
	         (unsigned char)(value >> 24));
	mml_setval_str(mml, node, buf);
}

void mml_setval_bool(MMLObject* mml, NodeIdx node, bool value) {
	mml_setval_str(mml, node, value ? "true" : "false");
}
