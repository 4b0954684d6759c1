// http: the HTTP client. Only its shutdown hook exists so far; requests come
// with the client itself.
#include "http.h"

void _http_check_close(void) {
}
