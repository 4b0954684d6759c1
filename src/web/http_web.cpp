// http_web: the HTTP client of the browser build, which refuses every
// request. A page may only reach other sites the browser's cross-origin
// rules allow, so a game's requests would fail in ways the desktop never
// shows; each one is refused with a warning that says why, and its
// callback is called with -1, as for a transfer that did not complete, in
// request order on the main thread.
#include "http.h"

#include "memory.h"
#include "utils.h"

uint32_t http_connect_timeout = 10;
uint32_t http_low_speed_time = 30;

struct RefusedReq {
	HttpCallback cb;
	void* userdata;
};

static void _deliver(void* userdata) {
	RefusedReq* req = (RefusedReq*)userdata;
	req->cb(-1, NULL, 0, NULL, 0, req->userdata);
	MEM_FREE(req);
}

static TaskId _refuse(const char* method, const char* url, HttpCallback cb, void* userdata) {
	LOG_WARNING("HTTP %s %s refused: the browser build of the engine makes no HTTP requests", method, url);
	RefusedReq* req = (RefusedReq*)MEM_ALLOC(sizeof(RefusedReq));
	req->cb = cb;
	req->userdata = userdata;
	return async_schedule(_deliver, 0, req);
}

TaskId http_get(const char* url, bool get_header, HttpCallback cb, void* userdata) {
	(void)get_header;
	return _refuse("GET", url, cb, userdata);
}

TaskId http_post(const char* url, bool get_header, const char* body, const char* content_type,
                 HttpCallback cb, void* userdata) {
	(void)get_header;
	(void)body;
	(void)content_type;
	return _refuse("POST", url, cb, userdata);
}

TaskId http_put(const char* url, const void* body, uint32_t size, bool get_header, HttpCallback cb,
                void* userdata) {
	(void)body;
	(void)size;
	(void)get_header;
	return _refuse("PUT", url, cb, userdata);
}

TaskId http_delete(const char* url, bool get_header, HttpCallback cb, void* userdata) {
	(void)get_header;
	return _refuse("DELETE", url, cb, userdata);
}

void _http_check_close(void) {}
