// The GL backend may include GL, not SDL.
#include <GL/gl.h>
#include <SDL/SDL.h>
