/* The `bit` module's entry, as Debian's lua-bitop-dev declares it; the web
 * build compiles its own module (lua_bit.c). */
extern int luaopen_bit(lua_State*);
