// Sprite-sheet descriptions: the loader's core, which reads the MML and
// builds the entries without touching GL.
#include "harness.h"
#include "sprsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_sprsheet");
	std::string text = fuzz_text(data, size);
	char error[SPRSHEET_ERROR_SIZE];
	if (sprsheet_parse(text.c_str(), "fuzz.mml", error)) sprsheet_close();
	return 0;
}
