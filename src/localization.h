// localization: translates user-visible strings through a language file
// chosen at run time. The source text is the key; with no language (or the
// base language) selected strings pass through unchanged. While developing,
// every string asked for can be collected and merged into "base.loc" on
// close, giving translators a complete list to start from.
//
// A language file is an MML document whose root ("lang", valued with the
// language's name) has one child per entry: name = source, value = translation.
#pragma once

#include "datastruct.h"
#include "mml.h"

enum LocStatus {
	LOC_OK = 0,
	LOC_BAD_MML,  // the text is not an MML document
};

// Parses a language document held in memory (NUL-terminated). On LOC_OK mml
// holds the document and, when dict is not null, dict (initialised here)
// maps each root child's name to its value, both pointing into mml; the
// first of two equal names wins. On failure nothing is left allocated.
LocStatus loc_parse(const char* text, MMLObject* mml, Dict* dict);

// With no_base false, collects every string loc_str is given, to be merged
// into "base.loc" by loc_close. The path is not used.
void loc_init(const char* path, bool no_base);
// Selects a language file; "base" selects no translation. Selecting the
// current file again does nothing. An unparsable file is fatal.
void loc_select(const char* path);
// The translation of s, or s itself. A translation stays valid until the
// next loc_select or loc_close.
const char* loc_str(const char* s);
// Writes "base.loc" when collecting, then drops the selected language.
void loc_close(void);
