// http: the HTTP client. Transfers run one at a time on the "io" worker;
// each request's result reaches its own callback on the main thread, through
// a timed task, in the order the requests were made.
//
// Nothing here ends the process: a transfer that fails is logged as a
// warning and reaches its callback with code -1.
#pragma once

#include <stdint.h>

#include "async.h"

// Called once per request on the main thread: code is the response code, or
// -1 when the transfer did not complete; header is null (size 0) unless the
// headers were asked for and some arrived. The bytes live during the call only.
typedef void (*HttpCallback)(int32_t code, const void* data, uint32_t size, const void* header,
                             uint32_t header_size, void* userdata);

// Time-outs, in seconds: to connect, and to abort a transfer that moved less
// than a byte per second for that long.
extern uint32_t http_connect_timeout;
extern uint32_t http_low_speed_time;

TaskId http_get(const char* url, bool get_header, HttpCallback cb, void* userdata);
// content_type may be null: libcurl's default form type is sent then.
TaskId http_post(const char* url, bool get_header, const char* body, const char* content_type,
                 HttpCallback cb, void* userdata);
TaskId http_put(const char* url, const void* body, uint32_t size, bool get_header, HttpCallback cb,
                void* userdata);
TaskId http_delete(const char* url, bool get_header, HttpCallback cb, void* userdata);

// Shuts the client down when it was started: transfers still running are
// aborted, and no callback is called any more.
void _http_check_close(void);
