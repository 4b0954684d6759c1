/* The floor for the bunnymark on this machine's OpenGL: the same N 32x32 textured, alpha-blended
 * sprites bouncing in an 800x600 SDL 1.2 window, moved in C and drawn with one client-side vertex
 * array and one glDrawArrays per frame (no script, no sorting, no per-sprite calls).
 * usage: glfloor [N] [FRAMES] -> "glfloor N=... mean_frame_ms=... cpu_frame_ms=..." */
#include <SDL/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/resource.h>

static double cpu_ms(void) {  /* every thread of the process */
  struct rusage u; getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
static double now_ms(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 10000, frames = argc > 2 ? atoi(argv[2]) : 200;
  SDL_Init(SDL_INIT_VIDEO);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (!SDL_SetVideoMode(800, 600, 0, SDL_OPENGL)) { fprintf(stderr, "no video\n"); return 1; }
  unsigned char px[32 * 32 * 4];
  for (int y = 0; y < 32; y++) for (int x = 0; x < 32; x++) {
    unsigned char* p = px + (y * 32 + x) * 4; p[0] = x * 8; p[1] = y * 8; p[2] = 128; p[3] = 255;
  }
  GLuint tex; glGenTextures(1, &tex); glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glViewport(0, 0, 800, 600); glMatrixMode(GL_PROJECTION); glLoadIdentity(); glOrtho(0, 800, 600, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW); glLoadIdentity();
  glEnable(GL_TEXTURE_2D); glEnable(GL_BLEND); glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  float* b = malloc(sizeof(float) * 4 * n);
  float* v = malloc(sizeof(float) * 16 * n);  /* per quad: 4 vertices of x, y, u, v */
  unsigned seed = 1;
  for (int i = 0; i < n; i++) for (int k = 0; k < 4; k++) {
    seed = (seed * 1103515245u + 12345u) % 2147483648u;
    float r = seed / 2147483648.0f;
    b[i * 4 + k] = k == 0 ? r * 768 : k == 1 ? r * 568 : r * 4 - 2;
  }
  int tris = getenv("TRIS") != NULL;
  if (getenv("NEAREST")) { glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST); }
  if (getenv("NOBLEND")) glDisable(GL_BLEND);
  unsigned* idx = malloc(sizeof(unsigned) * 6 * n);
  for (int i = 0; i < n; i++) { unsigned* d = idx + i * 6, o = i * 4; d[0] = o; d[1] = o + 1; d[2] = o + 2; d[3] = o; d[4] = o + 2; d[5] = o + 3; }
  if (getenv("SHADER")) {  /* GLSL 1.10 (OpenGL 2.0): texture times a constant colour, nothing else */
    const char* vs = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }";
    const char* fs = "uniform sampler2D t; void main() { gl_FragColor = texture2D(t, gl_TexCoord[0].xy); }";
    GLuint p = glCreateProgram(), a = glCreateShader(GL_VERTEX_SHADER), c = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(a, 1, &vs, NULL); glCompileShader(a); glShaderSource(c, 1, &fs, NULL); glCompileShader(c);
    glAttachShader(p, a); glAttachShader(p, c); glLinkProgram(p); glUseProgram(p);
  }
  glEnableClientState(GL_VERTEX_ARRAY); glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), v); glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), v + 2);
  double t0 = 0, c0 = 0;
  for (int f = 0; f < 30 + frames; f++) {
    if (f == 30) { t0 = now_ms(); c0 = cpu_ms(); }
    for (int i = 0; i < n; i++) {
      float* s = b + i * 4;
      s[0] += s[2]; s[1] += s[3];
      if (s[0] < 0 || s[0] > 768) s[2] = -s[2];
      if (s[1] < 0 || s[1] > 568) s[3] = -s[3];
      float x0 = s[0], y0 = s[1], x1 = x0 + 32, y1 = y0 + 32, *q = v + i * 16;
      q[0] = x0; q[1] = y0; q[2] = 0; q[3] = 0;   q[4] = x1; q[5] = y0; q[6] = 1; q[7] = 0;
      q[8] = x1; q[9] = y1; q[10] = 1; q[11] = 1; q[12] = x0; q[13] = y1; q[14] = 0; q[15] = 1;
    }
    glClear(GL_COLOR_BUFFER_BIT);
    if (tris) glDrawElements(GL_TRIANGLES, 6 * n, GL_UNSIGNED_INT, idx); else glDrawArrays(GL_QUADS, 0, 4 * n);
    SDL_GL_SwapBuffers();
    SDL_Event e; while (SDL_PollEvent(&e)) {}
  }
  printf("glfloor N=%d mean_frame_ms=%.3f cpu_frame_ms=%.3f\n", n, (now_ms() - t0) / frames, (cpu_ms() - c0) / frames);
  fflush(stdout);  /* the driver has been seen to crash on the way out */
  return 0;
}
