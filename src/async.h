// async: the task scheduler, its worker threads, timed tasks for the main
// thread, task ids and the numbered critical sections.
//
// A worker that cannot be started or joined and running out of critical
// sections end the process through LOG_ERROR; closing with tasks still
// pending only warns. Task ids are never checked: an unknown one reads as
// finished once the ids have passed it.
#pragma once

#include <stdint.h>

typedef uint32_t TaskId;
typedef void (*TaskFunc)(void* userdata);

// For the process entry only: before the log opens and after it closes.
void _async_init(void);
void _async_close(void);

TaskId async_run(TaskFunc func, void* userdata);
// _io: on the single "io" worker, which runs its tasks in order.
TaskId async_run_io(TaskFunc func, void* userdata);
TaskId async_schedule(TaskFunc func, int32_t delay_ms, void* userdata);
void async_process_schedule(void);
bool async_is_finished(TaskId id);

uint32_t async_make_cs(void);
void async_enter_cs(uint32_t cs);
void async_leave_cs(uint32_t cs);

const char* _async_thread_name(void);
// The millisecond tick that timed tasks fall due by. Tests put a fake clock
// here to choose when tasks are due instead of waiting for it; NULL
// restores time_ms_current.
void _async_clock_set(uint32_t (*ticks)(void));
