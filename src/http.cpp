// http: the HTTP client over libcurl's easy interface. Every request is its
// own record: made and freed on the main thread, filled by the "io" worker,
// then queued on shr_done for delivery. One timed task is scheduled per
// finished transfer and each delivers the oldest finished request, so the
// callbacks come once each and in request order.
#include "http.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "datastruct.h"
#include "memory.h"
#include "sys_misc_sdl.h"
#include "utils.h"

uint32_t http_connect_timeout = 10;
uint32_t http_low_speed_time = 30;

// How long shutdown waits for the worker before abandoning the transfer.
static constexpr uint32_t HTTP_CLOSE_WAIT_MS = 5000;

enum HttpMethod { HTTP_GET, HTTP_POST, HTTP_PUT, HTTP_DELETE };
static const char* const METHOD_NAMES[] = {"get", "post", "put", "delete"};

// A growable byte buffer on the system heap: the worker fills it.
struct MemBuf {
	char* data;
	char* end;
	size_t capacity;
};

struct HttpReq {
	ListNode node;  // in shr_done once the transfer is over
	HttpMethod method;
	char* url;
	char* body;
	uint32_t body_size;
	char* content_type;  // null: none given
	bool get_header;
	HttpCallback cb;
	void* userdata;
	// Upload position, the worker's alone.
	const char* read_pos;
	uint32_t read_left;
	// Result, written by the worker before it queues the record.
	int32_t resp_code;
	MemBuf data;
	MemBuf header;
};

static bool http_initialized = false;  // main thread only
static CURL* io_curl = NULL;           // the worker's only
static uint32_t shr_data_cs = 0;
static bool shr_data_cs_made = false;  // sections are never returned: take one per process
static List shr_done;                  // finished requests, oldest first; under shr_data_cs
static std::atomic<bool> http_abort{false};

// ---------------------------------------------------------------------------
// Records (main thread)

static char* _clone_or_null(const char* s) {
	return s ? strclone(s) : NULL;
}

static HttpReq* _req_new(HttpMethod method, const char* url, bool get_header, HttpCallback cb, void* userdata) {
	HttpReq* req = (HttpReq*)MEM_CALLOC(1, sizeof(HttpReq));
	req->method = method;
	req->url = strclone(url);
	req->get_header = get_header;
	req->cb = cb;
	req->userdata = userdata;
	req->resp_code = -1;
	return req;
}

static void _req_free(HttpReq* req) {
	MEM_FREE(req->url);
	if (req->body) MEM_FREE(req->body);
	if (req->content_type) MEM_FREE(req->content_type);
	free(req->data.data);
	free(req->header.data);
	MEM_FREE(req);
}

// ---------------------------------------------------------------------------
// Transfers (I/O worker)

static size_t _io_write_data(char* ptr, size_t size, size_t count, void* userdata) {
	MemBuf* buf = (MemBuf*)userdata;
	size_t n = size * count;
	size_t used = (size_t)(buf->end - buf->data);
	if (used + n >= buf->capacity) {
		size_t capacity = buf->capacity ? buf->capacity : 1024;
		while (used + n >= capacity) capacity *= 2;
		char* data = (char*)realloc(buf->data, capacity);
		if (!data) return 0;  // libcurl fails the transfer
		buf->data = data;
		buf->end = data + used;
		buf->capacity = capacity;
	}
	memcpy(buf->end, ptr, n);
	buf->end += n;
	return n;
}

static size_t _io_read_data(char* buffer, size_t size, size_t count, void* userdata) {
	HttpReq* req = (HttpReq*)userdata;
	size_t n = size * count;
	if (n > req->read_left) n = req->read_left;
	memcpy(buffer, req->read_pos, n);
	req->read_pos += n;
	req->read_left -= (uint32_t)n;
	return n;
}

// Called by libcurl at least once a second, also while connecting: a
// shutdown aborts the transfer here.
static int _io_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
	return http_abort.load() ? 1 : 0;
}

// Method options; returns the header list to free after the transfer.
static curl_slist* _io_set_method(HttpReq* req) {
	req->read_pos = req->body;
	req->read_left = req->body_size;
	switch (req->method) {
	case HTTP_GET:
		curl_easy_setopt(io_curl, CURLOPT_HTTPGET, 1L);
		return NULL;
	case HTTP_DELETE:
		curl_easy_setopt(io_curl, CURLOPT_HTTPGET, 1L);
		curl_easy_setopt(io_curl, CURLOPT_CUSTOMREQUEST, "DELETE");
		return NULL;
	case HTTP_PUT:
		curl_easy_setopt(io_curl, CURLOPT_UPLOAD, 1L);
		curl_easy_setopt(io_curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)req->body_size);
		break;
	case HTTP_POST:
		curl_easy_setopt(io_curl, CURLOPT_POST, 1L);
		curl_easy_setopt(io_curl, CURLOPT_POSTFIELDSIZE, (long)req->body_size);
		break;
	}
	curl_easy_setopt(io_curl, CURLOPT_READDATA, req);
	curl_easy_setopt(io_curl, CURLOPT_READFUNCTION, _io_read_data);
	if (req->method != HTTP_POST || !req->content_type) return NULL;

	// Built to the type's length: any type is sent whole.
	static const char PREFIX[] = "Content-Type: ";
	size_t len = sizeof(PREFIX) + strlen(req->content_type);
	char* line = (char*)malloc(len);
	if (!line) return NULL;
	snprintf(line, len, "%s%s", PREFIX, req->content_type);
	curl_slist* headers = curl_slist_append(NULL, line);
	free(line);
	curl_easy_setopt(io_curl, CURLOPT_HTTPHEADER, headers);
	return headers;
}

static void _io_perform(HttpReq* req) {
	curl_easy_reset(io_curl);
	curl_slist* headers = _io_set_method(req);
	curl_easy_setopt(io_curl, CURLOPT_URL, req->url);
	curl_easy_setopt(io_curl, CURLOPT_WRITEDATA, &req->data);
	curl_easy_setopt(io_curl, CURLOPT_WRITEFUNCTION, _io_write_data);
	if (req->get_header) {
		curl_easy_setopt(io_curl, CURLOPT_HEADERDATA, &req->header);
		curl_easy_setopt(io_curl, CURLOPT_HEADERFUNCTION, _io_write_data);
	}
	// A dead server must not hold the worker: bounded connect, abort when
	// stalled, and no signals (this is not the main thread).
	curl_easy_setopt(io_curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(io_curl, CURLOPT_CONNECTTIMEOUT, (long)http_connect_timeout);
	curl_easy_setopt(io_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(io_curl, CURLOPT_LOW_SPEED_TIME, (long)http_low_speed_time);
	curl_easy_setopt(io_curl, CURLOPT_NOPROGRESS, 0L);
	curl_easy_setopt(io_curl, CURLOPT_XFERINFOFUNCTION, _io_progress);

	if (curl_easy_perform(io_curl) != CURLE_OK) {
		LOG_WARNING("http %s request to %s did not complete", METHOD_NAMES[req->method], req->url);
		req->resp_code = -1;
	} else {
		long code = -1;
		curl_easy_getinfo(io_curl, CURLINFO_RESPONSE_CODE, &code);
		req->resp_code = (int32_t)code;
	}
	curl_slist_free_all(headers);
}

static void _http_invoke_callback(void*);

static void _io_http_transfer(void* userdata) {
	HttpReq* req = (HttpReq*)userdata;
	if (io_curl && !http_abort.load()) _io_perform(req);

	// The record is the main thread's again once it is on shr_done.
	async_enter_cs(shr_data_cs);
	list_push_back(&shr_done, &req->node);
	async_leave_cs(shr_data_cs);
	async_schedule(_http_invoke_callback, 0, NULL);
}

static void _io_http_init(void*) {
	io_curl = curl_easy_init();
	if (!io_curl) LOG_WARNING("http: unable to create a transfer handle");
	LOG_INFO("http initialized - %s", curl_version());
}

static void _io_http_close(void*) {
	if (io_curl) curl_easy_cleanup(io_curl);
	io_curl = NULL;
}

// ---------------------------------------------------------------------------
// Requests and delivery (main thread)

static HttpReq* _pop_done(void) {
	async_enter_cs(shr_data_cs);
	HttpReq* req = list_empty(&shr_done) ? NULL : LIST_ENTRY(list_pop_front(&shr_done), HttpReq, node);
	async_leave_cs(shr_data_cs);
	return req;
}

static void _http_invoke_callback(void*) {
	HttpReq* req = _pop_done();
	if (!req) return;
	// A transfer abandoned at shutdown may finish later: nobody listens then.
	if (http_initialized) {
		uint32_t size = (uint32_t)(req->data.end - req->data.data);
		uint32_t header_size = (uint32_t)(req->header.end - req->header.data);
		const char* header = (req->get_header && header_size) ? req->header.data : NULL;
		req->cb(req->resp_code, size ? req->data.data : "", size, header, header ? header_size : 0, req->userdata);
	}
	_req_free(req);
}

static void _http_check_init(void) {
	if (http_initialized) return;
	curl_global_init(CURL_GLOBAL_ALL);
	if (!shr_data_cs_made) {
		shr_data_cs = async_make_cs();
		shr_data_cs_made = true;
	}
	list_init(&shr_done);
	http_abort = false;
	async_run_io(_io_http_init, NULL);
	http_initialized = true;
}

static TaskId _http_queue(HttpReq* req) {
	return async_run_io(_io_http_transfer, req);
}

TaskId http_get(const char* url, bool get_header, HttpCallback cb, void* userdata) {
	_http_check_init();
	return _http_queue(_req_new(HTTP_GET, url, get_header, cb, userdata));
}

TaskId http_post(const char* url, bool get_header, const char* body, const char* content_type,
                 HttpCallback cb, void* userdata) {
	_http_check_init();
	HttpReq* req = _req_new(HTTP_POST, url, get_header, cb, userdata);
	req->body = strclone(body);
	req->body_size = (uint32_t)strlen(body);
	req->content_type = _clone_or_null(content_type);
	return _http_queue(req);
}

TaskId http_put(const char* url, const void* body, uint32_t size, bool get_header, HttpCallback cb,
                void* userdata) {
	_http_check_init();
	HttpReq* req = _req_new(HTTP_PUT, url, get_header, cb, userdata);
	req->body = (char*)MEM_ALLOC(size ? size : 1);
	if (size) memcpy(req->body, body, size);
	req->body_size = size;
	return _http_queue(req);
}

TaskId http_delete(const char* url, bool get_header, HttpCallback cb, void* userdata) {
	_http_check_init();
	return _http_queue(_req_new(HTTP_DELETE, url, get_header, cb, userdata));
}

void _http_check_close(void) {
	if (!http_initialized) return;
	http_initialized = false;

	// Queued transfers are skipped and a running one aborts at its next
	// progress call; the close task runs after all of them.
	http_abort = true;
	TaskId closing = async_run_io(_io_http_close, NULL);
	uint32_t start = time_ms_current();
	while (!async_is_finished(closing) && time_ms_current() - start < HTTP_CLOSE_WAIT_MS) usleep(1000);
	if (!async_is_finished(closing)) {
		// The worker still holds a record and the handle: leave both to it.
		LOG_WARNING("http closed with a transfer still running");
		return;
	}

	// Results not yet delivered are dropped: their callbacks are not called.
	for (HttpReq* req = _pop_done(); req; req = _pop_done()) _req_free(req);
	curl_global_cleanup();
	LOG_INFO("http closed");
}
