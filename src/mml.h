// mml: the engine's text format for structured data. A document is a tree of
// nodes, each with a name, a value and ordered children, written as nested
// parenthesised lists: ( name value (child ...) ... ).
//
// In memory a document is two flat arrays: node records linked by index and
// one byte pool holding every name and value NUL-terminated. Nodes and
// strings are never removed; unlinking only makes a node unreachable.
// Name and value pointers point into the pool and stay valid only until the
// next call that may grow it (mml_node, mml_set_name, mml_setval_*).
//
// Parsing returns false with the message in last_error; only a pool or
// text past 4 GiB ends the process through LOG_ERROR. Node indices are
// not checked.
#pragma once

#include <stdint.h>

#include "darray.h"
#include "utils.h"

// Index into the node array. Node 0 is the root; as the root is never a
// child or a sibling, 0 also means "none" and "not found".
typedef uint32_t NodeIdx;

struct MMLNode {
	uint32_t name;         // pool offset of the name
	uint32_t value;        // pool offset of the value
	NodeIdx first_child;   // 0 = no children
	NodeIdx next;          // 0 = last sibling
};
static_assert(sizeof(MMLNode) == 16, "MML node record is four 32-bit fields");

struct MMLObject {
	DArray nodes;          // MMLNode
	DArray strings;        // bytes of the string pool
	char last_error[128];
};

enum {
	MML_TOK_OPEN = 0,      // (
	MML_TOK_CLOSE = 1,     // )
	MML_TOK_LITERAL = 2
};

// Token record; holds a pointer, so its size is whatever sizeof says.
struct MMLToken {
	uint32_t kind;
	const char* text;      // literal's first source byte (quotes excluded); null for braces
	uint32_t length;       // source bytes of the literal, before escape decoding; 0 for braces
};

// Construction, parsing, writing.
void mml_empty(MMLObject* mml);  // just the root: name "root", value "_"
// Fills a fresh document from NUL-terminated text. On failure the arrays are
// freed, last_error holds the message and only mml_last_error may be used.
bool mml_deserialize(MMLObject* mml, const char* text);
void mml_free(MMLObject* mml);
// Readable and compact forms; tracked buffers released by the caller with MEM_FREE.
char* mml_serialize(MMLObject* mml);  // indented, one node a line
char* mml_serialize_compact(MMLObject* mml);
const char* mml_last_error(MMLObject* mml);

// Creates *tokens (the caller frees it, also on failure) and fills it.
// Pure: touches only the text, the tokens and mml->last_error.
bool mml_tokenize(MMLObject* mml, const char* text, DArray* tokens);
// Builds the nodes from all tokens. The document's arrays must exist and be
// empty, as mml_deserialize prepares them. The tokens' text must outlive the call.
bool mml_parse(MMLObject* mml, DArray* tokens);
// Appends the written (quoted and escaped as needed) form of one name or
// value to a byte array; returns the number of bytes appended.
uint32_t mml_insert_escapes(const char* text, DArray* out);
// Decodes escapes of length source bytes into dest (no NUL added); returns
// the bytes written, never more than length.
uint32_t mml_remove_escapes(const char* src, uint32_t length, char* dest);
void mml_cleanup(void);

// Nodes.
NodeIdx mml_root(MMLObject* mml);
NodeIdx mml_node(MMLObject* mml, const char* name, const char* value);  // detached
const char* mml_get_name(MMLObject* mml, NodeIdx node);
void mml_set_name(MMLObject* mml, NodeIdx node, const char* name);
NodeIdx mml_get_first_child(MMLObject* mml, NodeIdx node);
NodeIdx mml_get_next(MMLObject* mml, NodeIdx node);
uint32_t mml_count_children(MMLObject* mml, NodeIdx node);
NodeIdx mml_get_child(MMLObject* mml, NodeIdx node, const char* name);
NodeIdx mml_get_sibling(MMLObject* mml, NodeIdx node, const char* name);
bool mml_remove_child(MMLObject* mml, NodeIdx parent, const char* name);
bool mml_insert_after(MMLObject* mml, NodeIdx parent, NodeIdx new_node, const char* name);
void mml_append(MMLObject* mml, NodeIdx parent, NodeIdx child);
MMLNode* mml_get_nodeptr(MMLObject* mml, NodeIdx node);
const char* mml_get_str(MMLObject* mml, uint32_t offset);

// Typed values: getters scan the value text (missing numbers read as 0),
// setters write it through mml_setval_str.
const char* mml_getval_str(MMLObject* mml, NodeIdx node);
uint32_t mml_getval_uint(MMLObject* mml, NodeIdx node);
int32_t mml_getval_int(MMLObject* mml, NodeIdx node);
float mml_getval_float(MMLObject* mml, NodeIdx node);
Vector2 mml_getval_vec2(MMLObject* mml, NodeIdx node);
RectF mml_getval_rectf(MMLObject* mml, NodeIdx node);
Color mml_getval_color(MMLObject* mml, NodeIdx node);
bool mml_getval_bool(MMLObject* mml, NodeIdx node);

void mml_setval_str(MMLObject* mml, NodeIdx node, const char* value);
void mml_setval_uint(MMLObject* mml, NodeIdx node, uint32_t value);
void mml_setval_int(MMLObject* mml, NodeIdx node, int32_t value);
void mml_setval_float(MMLObject* mml, NodeIdx node, float value);
void mml_setval_vec2(MMLObject* mml, NodeIdx node, Vector2 value);
void mml_setval_rectf(MMLObject* mml, NodeIdx node, RectF value);
void mml_setval_color(MMLObject* mml, NodeIdx node, Color value);
void mml_setval_bool(MMLObject* mml, NodeIdx node, bool value);
