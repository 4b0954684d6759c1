// async: the task scheduler. Two lazily started workers with their own FIFO
// queues, timed tasks that run on the main thread, one task-id sequence with
// a tracker of unfinished ids, and the table of numbered critical sections.
#include "async.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "clock.h"
#include "darray.h"
#include "datastruct.h"
#include "log.h"

// ---------------------------------------------------------------------------
// Critical sections

static constexpr uint32_t MAX_CRITICAL_SECTIONS = 16;

// Sections 0-3 are the scheduler's own; the rest are handed out in order.
enum {
	CS_HANDOUT = 0,  // n_critical_sections
	CS_TASKIDS = 1,  // the task-id tracker
	CS_SCHEDULE = 2, // timed tasks
	CS_THREADS = 3,  // the thread table
	CS_FIRST_FREE = 4,
};

// Statically initialised: valid before _async_init and after _async_close,
// whoever asks first.
static pthread_mutex_t critical_sections[MAX_CRITICAL_SECTIONS] = {
	PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
	PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
	PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
	PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
	PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
	PTHREAD_MUTEX_INITIALIZER,
};
static uint32_t n_critical_sections = CS_FIRST_FREE;

uint32_t async_make_cs(void) {
	async_enter_cs(CS_HANDOUT);
	if (n_critical_sections >= MAX_CRITICAL_SECTIONS) {
		async_leave_cs(CS_HANDOUT);
		LOG_ERROR("Unable to make critical section: all %u are in use", MAX_CRITICAL_SECTIONS);
	}
	uint32_t cs = n_critical_sections++;
	async_leave_cs(CS_HANDOUT);
	return cs;
}

void async_enter_cs(uint32_t cs) {
	pthread_mutex_lock(&critical_sections[cs]);
}

void async_leave_cs(uint32_t cs) {
	pthread_mutex_unlock(&critical_sections[cs]);
}

// ---------------------------------------------------------------------------
// Task ids (section 1)

static TaskId async_next_taskid = 1;
static AATree async_unfinished_taskids;
static TaskId async_lowest_unfinished_taskid = 0;  // 0: not computed, or none unfinished
static TaskId async_highest_finished_taskid = 0;
static bool async_task_state_initialized = false;

static void _async_task_state_init(void) {
	async_enter_cs(CS_TASKIDS);
	aatree_init(&async_unfinished_taskids);
	async_next_taskid = 1;
	async_lowest_unfinished_taskid = 0;
	async_highest_finished_taskid = 0;
	async_task_state_initialized = true;
	async_leave_cs(CS_TASKIDS);
}

static TaskId _async_new_taskid(void) {
	async_enter_cs(CS_TASKIDS);
	TaskId id = async_next_taskid++;
	aatree_insert(&async_unfinished_taskids, (int32_t)id, 1);
	async_leave_cs(CS_TASKIDS);
	return id;
}

static void _async_finish_taskid(TaskId id) {
	async_enter_cs(CS_TASKIDS);
	aatree_remove(&async_unfinished_taskids, (int32_t)id);
	if (id > async_highest_finished_taskid) async_highest_finished_taskid = id;
	if (id == async_lowest_unfinished_taskid || async_lowest_unfinished_taskid == 0) {
		async_lowest_unfinished_taskid =
		    aatree_size(&async_unfinished_taskids) ? (TaskId)aatree_min(&async_unfinished_taskids, NULL) : 0;
	}
	async_leave_cs(CS_TASKIDS);
}

bool async_is_finished(TaskId id) {
	async_enter_cs(CS_TASKIDS);
	bool finished;
	if (async_lowest_unfinished_taskid > id) finished = true;
	else if (id > async_highest_finished_taskid) finished = false;
	else finished = aatree_find(&async_unfinished_taskids, (int32_t)id) == 0;
	async_leave_cs(CS_TASKIDS);
	return finished;
}

// ---------------------------------------------------------------------------
// Task queues. Each queue owns its pool of TaskDef records, so the queue's
// mutex alone serialises its list, its count and its pool.

struct TaskDef {
	TaskFunc func;
	TaskId id;
	void* userdata;
	ListNode node;
};

struct TaskQueue {
	List head;  // oldest first
	pthread_cond_t cond;
	pthread_mutex_t mutex;
	int32_t pending;         // -1 orders the worker to stop
	DArray taskdef_pool;     // TaskDef records
	Heap taskdef_pool_freecells;  // free record indices, lowest reused first
};

static TaskQueue tq_async;
static TaskQueue tq_io;

static void _queue_init(TaskQueue* q) {
	list_init(&q->head);
	pthread_cond_init(&q->cond, NULL);
	pthread_mutex_init(&q->mutex, NULL);
	q->pending = 0;
	q->taskdef_pool = darray_create(sizeof(TaskDef), 0);
	q->taskdef_pool_freecells = heap_init();
}

static void _queue_close(TaskQueue* q) {
	pthread_mutex_destroy(&q->mutex);
	pthread_cond_destroy(&q->cond);
	darray_free(&q->taskdef_pool);
	heap_free(&q->taskdef_pool_freecells);
}

// The pool's buffer moved: links into the old buffer follow the records.
static void _taskdef_relink(TaskQueue* q, uintptr_t old_begin, uintptr_t old_end, uintptr_t new_begin) {
	auto shift = [=](ListNode** link) {
		uintptr_t a = (uintptr_t)*link;
		if (a >= old_begin && a < old_end) *link = (ListNode*)(new_begin + (a - old_begin));
	};
	shift(&q->head.next);
	shift(&q->head.prev);
	TaskDef* defs = DARRAY_DATA(&q->taskdef_pool, TaskDef);
	for (uint32_t i = 0; i < q->taskdef_pool.size; ++i) {
		shift(&defs[i].node.next);
		shift(&defs[i].node.prev);
	}
}

// Index of a free record: the lowest free one, or a new one. Queue mutex held.
static uint32_t _taskdef_take(TaskQueue* q) {
	uint32_t index;
	if (heap_size(&q->taskdef_pool_freecells) > 0) {
		heap_pop(&q->taskdef_pool_freecells, &index);
		return index;
	}
	DArray* pool = &q->taskdef_pool;
	uintptr_t old_begin = (uintptr_t)pool->data;
	uintptr_t old_end = old_begin + (uintptr_t)pool->size * sizeof(TaskDef);
	darray_append_nulls(pool, 1);
	if ((uintptr_t)pool->data != old_begin) _taskdef_relink(q, old_begin, old_end, (uintptr_t)pool->data);
	return pool->size - 1;
}

// ---------------------------------------------------------------------------
// Worker threads (section 3)

struct WorkerThread {
	char name[8];
	std::atomic<bool> running;  // read without section 3: close joins while holding no lock the worker needs
	pthread_t handle;
	TaskQueue* queue;
};

static WorkerThread threads[4];
static uint32_t n_threads = 0;
static bool async_threads_created = false;
static bool io_thread_created = false;
static bool async_closing = false;  // no workers start once close has begun

static bool async_initialized = false;

static thread_local const char* current_thread_name = NULL;

const char* _async_thread_name(void) {
	return current_thread_name ? current_thread_name : "main";
}

static void* _worker(void* arg) {
	WorkerThread* self = (WorkerThread*)arg;
	TaskQueue* q = self->queue;
	current_thread_name = self->name;
	LOG_INFO("Thread %s starting work\n", self->name);
	self->running = true;

	for (;;) {
		pthread_mutex_lock(&q->mutex);
		while (q->pending == 0) pthread_cond_wait(&q->cond, &q->mutex);
		if (q->pending < 0) {
			// Tasks still queued are dropped; their ids stay unfinished.
			pthread_mutex_unlock(&q->mutex);
			LOG_INFO("Thread %s exiting", self->name);
			self->running = false;
			return NULL;
		}

		TaskDef* def = LIST_ENTRY(list_pop_front(&q->head), TaskDef, node);
		uint32_t index = (uint32_t)(def - DARRAY_DATA(&q->taskdef_pool, TaskDef));
		heap_push(&q->taskdef_pool_freecells, (int32_t)index, index);
		TaskFunc func = def->func;
		TaskId id = def->id;
		void* userdata = def->userdata;
		q->pending--;
		pthread_mutex_unlock(&q->mutex);

		func(userdata);
		_async_finish_taskid(id);
	}
}

// Starts the queue's worker on first use. Section 3 held.
static void _worker_ensure(TaskQueue* q, bool* created, const char* name) {
	if (*created || async_closing) return;

	WorkerThread* t = &threads[n_threads];
	snprintf(t->name, sizeof(t->name), "%s", name);
	t->running = false;
	t->queue = q;
	if (pthread_create(&t->handle, NULL, _worker, t) != 0) {
		async_leave_cs(CS_THREADS);
		LOG_ERROR("Unable to create worker thread");
	}
	n_threads++;
	*created = true;
	LOG_INFO("Created thread %s", t->name);
}

static TaskId _queue_task(TaskQueue* q, bool* created, const char* name, TaskFunc func, void* userdata) {
#ifdef __EMSCRIPTEN__
	// The browser build has no threads (a page needs special headers for
	// them): the task runs at once, on the main thread.
	(void)q;
	(void)created;
	(void)name;
	TaskId now = _async_new_taskid();
	func(userdata);
	_async_finish_taskid(now);
	return now;
#endif
	async_enter_cs(CS_THREADS);
	_worker_ensure(q, created, name);
	async_leave_cs(CS_THREADS);

	TaskId id = _async_new_taskid();

	pthread_mutex_lock(&q->mutex);
	// A stopping queue takes no more work; the id stays unfinished and close
	// reports it.
	if (q->pending >= 0) {
		uint32_t index = _taskdef_take(q);
		TaskDef* def = DARRAY_DATA(&q->taskdef_pool, TaskDef) + index;
		def->func = func;
		def->id = id;
		def->userdata = userdata;
		list_push_back(&q->head, &def->node);
		q->pending++;
	}
	pthread_mutex_unlock(&q->mutex);

	pthread_cond_signal(&q->cond);
	return id;
}

TaskId async_run(TaskFunc func, void* userdata) {
	char name[8];
	snprintf(name, sizeof(name), "async %d", 0);
	return _queue_task(&tq_async, &async_threads_created, name, func, userdata);
}

TaskId async_run_io(TaskFunc func, void* userdata) {
	return _queue_task(&tq_io, &io_thread_created, "io", func, userdata);
}

// ---------------------------------------------------------------------------
// Timed tasks (section 2), run by the thread that calls async_process_schedule

struct SchedTask {
	TaskId id;
	TaskFunc func;
	void* userdata;
};

// Read by workers that schedule tasks.
static std::atomic<uint32_t (*)(void)> async_ticks{clock_ms};

void _async_clock_set(uint32_t (*ticks)(void)) {
	async_ticks = ticks ? ticks : clock_ms;
}

static DArray async_sched_tasks;       // SchedTask records
static Heap async_sched_freecells;     // free record indices
static Heap async_schedule_pq;         // due time (ms) -> record index

TaskId async_schedule(TaskFunc func, int32_t delay_ms, void* userdata) {
	TaskId id = _async_new_taskid();

	async_enter_cs(CS_SCHEDULE);
	uint32_t index;
	if (heap_size(&async_sched_freecells) > 0) {
		heap_pop(&async_sched_freecells, &index);
	} else {
		darray_append_nulls(&async_sched_tasks, 1);
		index = async_sched_tasks.size - 1;
	}
	SchedTask* task = DARRAY_DATA(&async_sched_tasks, SchedTask) + index;
	task->id = id;
	task->func = func;
	task->userdata = userdata;
	int32_t due = (int32_t)(async_ticks.load()() + (uint32_t)delay_ms);
	heap_push(&async_schedule_pq, due, index);
	async_leave_cs(CS_SCHEDULE);
	return id;
}

void async_process_schedule(void) {
	async_enter_cs(CS_SCHEDULE);
	int32_t now = (int32_t)async_ticks.load()();
	while (heap_size(&async_schedule_pq) > 0 && heap_peek(&async_schedule_pq, NULL) <= now) {
		uint32_t index;
		heap_pop(&async_schedule_pq, &index);
		SchedTask task = DARRAY_DATA(&async_sched_tasks, SchedTask)[index];

		// The task may schedule more; the record stays taken until it returns.
		async_leave_cs(CS_SCHEDULE);
		task.func(task.userdata);
		async_enter_cs(CS_SCHEDULE);

		heap_push(&async_sched_freecells, (int32_t)index, index);
		_async_finish_taskid(task.id);
	}
	async_leave_cs(CS_SCHEDULE);
}

// ---------------------------------------------------------------------------
// Start and stop

void _async_init(void) {
	_async_task_state_init();
	_queue_init(&tq_async);
	_queue_init(&tq_io);

	async_enter_cs(CS_SCHEDULE);
	async_sched_tasks = darray_create(sizeof(SchedTask), 0);
	async_sched_freecells = heap_init();
	async_schedule_pq = heap_init();
	async_leave_cs(CS_SCHEDULE);

	async_enter_cs(CS_THREADS);
	n_threads = 0;
	async_threads_created = false;
	io_thread_created = false;
	async_closing = false;
	async_leave_cs(CS_THREADS);

	async_initialized = true;
}

static void _queue_stop(TaskQueue* q) {
	pthread_mutex_lock(&q->mutex);
	q->pending = -1;
	pthread_mutex_unlock(&q->mutex);
	pthread_cond_broadcast(&q->cond);
}

static void _async_stop_workers(void) {
	LOG_INFO("Stopping worker threads...");

	async_enter_cs(CS_THREADS);
	async_closing = true;
	// Both queues stop, started or not, so that work queued from a running
	// task during close cannot wake a worker again.
	_queue_stop(&tq_io);
	_queue_stop(&tq_async);
	uint32_t n = n_threads;
	async_leave_cs(CS_THREADS);

	// Joined outside section 3: a task still running may queue more work,
	// which takes section 3.
	for (uint32_t i = 0; i < n; ++i) {
		if (pthread_join(threads[i].handle, NULL) != 0) LOG_ERROR("Unable to join thread %s", threads[i].name);
	}
}

void _async_close(void) {
	_async_stop_workers();

	async_process_schedule();
	async_enter_cs(CS_SCHEDULE);
	if (heap_size(&async_schedule_pq) > 0) LOG_WARNING("Closing scheduler with unfinished tasks!");
	darray_free(&async_sched_tasks);
	heap_free(&async_sched_freecells);
	heap_free(&async_schedule_pq);
	async_leave_cs(CS_SCHEDULE);

	_queue_close(&tq_io);
	_queue_close(&tq_async);

	async_enter_cs(CS_TASKIDS);
	if (aatree_size(&async_unfinished_taskids) > 0) LOG_WARNING("Closing task state tracker with unfinished tasks!");
	aatree_free(&async_unfinished_taskids);
	async_task_state_initialized = false;
	async_leave_cs(CS_TASKIDS);

	async_initialized = false;
}
