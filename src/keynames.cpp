// keynames: a fixed table for the keys that do not type their own
// character; a printable key is named by the character it types.
#include "keynames.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

// Translates key codes to names and back. Both directions first make sure the printable and world
// name tables are built, which happens once, then look there and in the fixed table of special
// keys. The names returned live in static storage, so a caller does not free them and later calls
// leave them unchanged.
struct KeyName {
	KeyCode code;
	const char* name;
};

// Names here must be lower case and at most 15 characters: keyname_code lowers its input before
// comparing and refuses anything longer.
static const KeyName special_names[] = {
	{KC_BACKSPACE, "backspace"}, {KC_TAB, "tab"}, {KC_CLEAR, "clear"}, {KC_RETURN, "return"},
	{KC_PAUSE, "pause"}, {KC_ESCAPE, "escape"}, {KC_SPACE, "space"}, {KC_DELETE, "delete"},
	{KC_KP0, "kp0"}, {KC_KP0 + 1, "kp1"}, {KC_KP0 + 2, "kp2"}, {KC_KP0 + 3, "kp3"}, {KC_KP0 + 4, "kp4"},
	{KC_KP0 + 5, "kp5"}, {KC_KP0 + 6, "kp6"}, {KC_KP0 + 7, "kp7"}, {KC_KP0 + 8, "kp8"}, {KC_KP9, "kp9"},
	{KC_KP_PERIOD, "kp_period"}, {KC_KP_DIVIDE, "kp_divide"}, {KC_KP_MULTIPLY, "kp_multiply"},
	{KC_KP_MINUS, "kp_minus"}, {KC_KP_PLUS, "kp_plus"}, {KC_KP_ENTER, "kp_enter"}, {KC_KP_EQUALS, "kp_equals"},
	{KC_UP, "up"}, {KC_DOWN, "down"}, {KC_RIGHT, "right"}, {KC_LEFT, "left"}, {KC_INSERT, "insert"},
	{KC_HOME, "home"}, {KC_END, "end"}, {KC_PAGEUP, "pageup"}, {KC_PAGEDOWN, "pagedown"},
	{KC_F1, "f1"}, {KC_F1 + 1, "f2"}, {KC_F1 + 2, "f3"}, {KC_F1 + 3, "f4"}, {KC_F1 + 4, "f5"},
	{KC_F1 + 5, "f6"}, {KC_F1 + 6, "f7"}, {KC_F1 + 7, "f8"}, {KC_F1 + 8, "f9"}, {KC_F1 + 9, "f10"},
	{KC_F1 + 10, "f11"}, {KC_F1 + 11, "f12"}, {KC_F1 + 12, "f13"}, {KC_F1 + 13, "f14"}, {KC_F15, "f15"},
	{KC_NUMLOCK, "numlock"}, {KC_CAPSLOCK, "capslock"}, {KC_SCROLLLOCK, "scrolllock"},
	{KC_RSHIFT, "rshift"}, {KC_LSHIFT, "lshift"}, {KC_RCTRL, "rctrl"}, {KC_LCTRL, "lctrl"},
	{KC_RALT, "ralt"}, {KC_LALT, "lalt"}, {KC_RMETA, "rmeta"}, {KC_LMETA, "lmeta"},
	{KC_LSUPER, "lsuper"}, {KC_RSUPER, "rsuper"}, {KC_MODE, "mode"}, {KC_COMPOSE, "compose"},
	{KC_HELP, "help"}, {KC_PRINT, "print"}, {KC_SYSREQ, "sysreq"}, {KC_BREAK, "break"},
	{KC_MENU, "menu"}, {KC_POWER, "power"}, {KC_EURO, "euro"}, {KC_UNDO, "undo"},
};

// The printable keys: what the unshifted key types. Upper-case letters are
// no key's code (a letter key reports its lower case).
static const char printable_keys[] = "!\"#$&'()*+,-./0123456789:;<=>?@[\\]^_`abcdefghijklmnopqrstuvwxyz";

// The longest name, "world_95" for code 255, takes 9 bytes with its NUL.
enum { WORLD_NAME_SIZE = 10 };
// The second byte stays zero and ends the string; a zero first byte marks a code with no printable
// key.
static char printable_names[128][2];
static char world_names[KC_WORLD_LAST - KC_WORLD_FIRST + 1][WORLD_NAME_SIZE];
static bool names_ready;

static void _names_fill(void) {
	if (names_ready) return;
	for (const char* c = printable_keys; *c; ++c) printable_names[(int)*c][0] = *c;
	for (int i = 0; i <= KC_WORLD_LAST - KC_WORLD_FIRST; ++i) snprintf(world_names[i], WORLD_NAME_SIZE, "world_%d", i);
	names_ready = true;
}

const char* keyname_of(KeyCode code) {
	_names_fill();
	// Special codes below 128, such as space and tab, have an empty entry here and go on to
	// special_names.
	if (code > 0 && code < 128 && printable_names[code][0]) return printable_names[code];
	if (code >= KC_WORLD_FIRST && code <= KC_WORLD_LAST) return world_names[code - KC_WORLD_FIRST];
	for (const KeyName& k : special_names)
		if (k.code == code) return k.name;
	return NULL;
}

KeyCode keyname_code(const char* name) {
	char lower[16];
	size_t n = strlen(name);
	if (n == 0 || n >= sizeof(lower)) return KC_UNKNOWN;
	// Runs to n inclusive so that the NUL is copied too; the length check leaves room for it.
	for (size_t i = 0; i <= n; ++i) lower[i] = (char)tolower((unsigned char)name[i]);
	_names_fill();
	// No special or world name is one character long, so the answer is final here: "A" is lowered
	// and gives 97, while "%" has no entry and gives KC_UNKNOWN.
	if (n == 1) {
		unsigned char c = (unsigned char)lower[0];
		return c < 128 && printable_names[c][0] ? (KeyCode)c : KC_UNKNOWN;
	}
	for (const KeyName& k : special_names)
		if (strcmp(k.name, lower) == 0) return k.code;
	// The index is the distance from KC_WORLD_FIRST: "world_5" gives 165.
	for (int i = 0; i <= KC_WORLD_LAST - KC_WORLD_FIRST; ++i)
		if (strcmp(world_names[i], lower) == 0) return KC_WORLD_FIRST + i;
	return KC_UNKNOWN;
}
