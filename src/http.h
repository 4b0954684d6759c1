// http: the HTTP client; requests run on the "io" worker.
#pragma once

// Shuts the client down when it was started.
void _http_check_close(void);
