// A module that reaches past the platform seam.
#include <stdio.h>
#include <SDL/SDL.h>
