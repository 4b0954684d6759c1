// http: the HTTP client; requests run on the "io" worker. Closing never
// fails: a client that was never started is left alone.
#pragma once

// Shuts the client down when it was started.
void _http_check_close(void);
