// The platform may.
#include <SDL/SDL.h>
#include <GL/gl.h>
