/* Yarrowel: the event recorder's exported C interface.
 *
 * Hosts load libyarrowel.so and call these functions from any thread. All of
 * them record into one recorder for the whole process. The host is meant to
 * create it first with initialize_recorder(); any other call that finds no
 * recorder builds one from the machine's registry setting (the LogSource
 * value under HKLM "SOFTWARE\Vantor\Orrery Games"), or, failing that, one
 * that prints its batches on standard output, and from then on
 * initialize_recorder() is refused. Every 60 seconds the recorder's worker
 * thread turns what was queued into record batches and hands them to its
 * transport; shutdown_recorder() sends what is left.
 *
 * Argument conventions:
 *  - Event codes are values of the event-code catalogue, passed as int64 and
 *    carried unchecked. Descriptors, metric values and sample values are
 *    int64; counter steps are uint64; durations are int64 milliseconds.
 *  - A string (const char*) is NUL-terminated; a null pointer is the empty
 *    string.
 *  - A counted string is a pointer and a byte length; exactly those bytes are
 *    used. A negative length, or a null pointer with a positive length, is
 *    refused (logged, nothing recorded).
 *  - A serialized message is a pointer and a byte length holding one
 *    protobuf message (SessionInvariants, GlobalState, RecordDetails or
 *    CorvaneClientInfo). A zero length is the empty message. A negative
 *    length, a null pointer with a positive length, or bytes that do not
 *    parse count as a parse failure.
 *  - Failures are logged on standard error; functions with a result report
 *    them as false. No function lets an exception out: should one occur, or
 *    should no recorder be had at all (its worker thread cannot start), the
 *    call is logged and dropped, returning false, 0, -1
 *    (start_duration_event) or UINT32_MAX (add_account).
 *
 * Nothing here checks whether the recorder was shut down: later calls are
 * still queued. */
#ifndef YARROWEL_H_
#define YARROWEL_H_

#include <stdbool.h>
#include <stdint.h>

/* The library exports these functions; a host that includes this header
 * imports them and sees no attribute at all. Only the library's own build
 * defines YARROWEL_BUILDING_LIBRARY. */
#if !defined(YARROWEL_BUILDING_LIBRARY)
#define YARROWEL_EXPORT
#elif defined(_WIN32)
#define YARROWEL_EXPORT __declspec(dllexport)
#else
#define YARROWEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of a recorder object (corvane::logging::CorvaneRecorder),
 * for overwrite_recorder(). */
typedef struct CorvaneRecorder CorvaneRecorder;

/* ---- Recorder lifecycle ---- */

/* Builds the process-wide recorder for `log_source` (1518, 1649 or 2003) and
 * a serialized CorvaneClientInfo. True when this call built it; false when a
 * recorder already exists (the refusal is counted as an event), when the
 * client information does not parse, or when the log source is refused (a
 * later call may then try again). */
YARROWEL_EXPORT bool initialize_recorder(int32_t log_source,
                                         const void* client_info,
                                         int32_t client_info_length);

/* Replaces the process-wide recorder pointer (null included). The previous
 * recorder is neither shut down nor deleted. Always true. */
YARROWEL_EXPORT bool overwrite_recorder(CorvaneRecorder* recorder);

/* Records what is still pending, stops the worker and sends the final batch
 * (once; later calls only record their shutdown events). */
YARROWEL_EXPORT void shutdown_recorder(void);

/* ---- Sessions and state ---- */

/* Sends what is queued, then starts a new session keeping the current
 * session invariants. */
YARROWEL_EXPORT void start_new_session(void);

/* The same with new invariants (serialized SessionInvariants). On a parse
 * failure a session still starts, with the current invariants, and the
 * result is false. */
YARROWEL_EXPORT bool start_new_session_overwrite_invariants(
    const void* session_invariants, int32_t length);

/* Merges serialized SessionInvariants into the current session's invariants
 * (a static_flags list in the message replaces the current one). False when
 * the bytes do not parse. */
YARROWEL_EXPORT bool merge_session_invariants(const void* session_invariants,
                                              int32_t length);

/* Merges a serialized GlobalState into the recorder's global state (a
 * live_games_state in the message replaces the current one). False when the
 * bytes do not parse. */
YARROWEL_EXPORT bool merge_global_state(const void* global_state,
                                        int32_t length);

/* Copy the current SessionInvariants / GlobalState, serialized, into
 * `buffer` when it is not null and `length` is at least the serialized size,
 * and return that size in every case: call with a null buffer first to learn
 * the size. */
YARROWEL_EXPORT int64_t get_session_invariants(void* buffer, int64_t length);
YARROWEL_EXPORT int64_t get_global_state(void* buffer, int64_t length);

/* Copies the last batch's debug string (always empty) NUL-terminated into
 * `buffer`, at most `length` bytes. */
YARROWEL_EXPORT void get_last_batch_debug_string(char* buffer, int32_t length);

/* ---- Tokens, cookie and test codes (sent with every batch) ---- */

YARROWEL_EXPORT void set_quibbet_cookie(const char* cookie);
/* A change of an experiment token first sends what is queued. */
YARROWEL_EXPORT void set_experiment_token(const char* token, int32_t length);
YARROWEL_EXPORT void set_keyed_experiment_token(uint32_t key, const char* token,
                                                int32_t length);
YARROWEL_EXPORT void clear_experiment_token(void);
YARROWEL_EXPORT void clear_keyed_experiment_token(uint32_t key);
/* Access token of the upload transport (ignored by the debug transport). */
YARROWEL_EXPORT void set_oauth_token(const char* token);
YARROWEL_EXPORT void add_test_code(int64_t code);

/* ---- Instant events ----
 * `details` is a serialized RecordDetails; when it does not parse, the event
 * is recorded without details. The package forms record a PackageDetails
 * built from the given package name (and version string and code). */

YARROWEL_EXPORT void add_instant_event(int64_t event_code);
YARROWEL_EXPORT void add_instant_event_with_descriptor(int64_t event_code,
                                                       int64_t descriptor);
YARROWEL_EXPORT void add_instant_event_with_metric(int64_t event_code,
                                                   int64_t metric);
YARROWEL_EXPORT void add_instant_event_with_serialized_details(
    int64_t event_code, const void* details, int32_t length);
YARROWEL_EXPORT void add_instant_event_with_descriptor_and_serialized_details(
    int64_t event_code, int64_t descriptor, const void* details,
    int32_t length);
YARROWEL_EXPORT void add_instant_event_with_metric_and_serialized_details(
    int64_t event_code, int64_t metric, const void* details, int32_t length);
YARROWEL_EXPORT void add_instant_event_with_package_name(
    int64_t event_code, const char* package_name);
YARROWEL_EXPORT void add_instant_event_with_package_details(
    int64_t event_code, const char* package_name, const char* version_string,
    int32_t version_code);
YARROWEL_EXPORT void add_instant_event_with_descriptor_and_package_name(
    int64_t event_code, int64_t descriptor, const char* package_name);
YARROWEL_EXPORT void add_instant_event_with_descriptor_and_package_details(
    int64_t event_code, int64_t descriptor, const char* package_name,
    const char* version_string, int32_t version_code);
YARROWEL_EXPORT void add_instant_event_with_metric_and_package_name(
    int64_t event_code, int64_t metric, const char* package_name);
YARROWEL_EXPORT void add_instant_event_with_metric_and_package_details(
    int64_t event_code, int64_t metric, const char* package_name,
    const char* version_string, int32_t version_code);

/* ---- Counters, histograms and summarized metrics ---- */

YARROWEL_EXPORT void increment_high_frequency_event(int64_t event_code);
YARROWEL_EXPORT void increment_high_frequency_event_step(int64_t event_code,
                                                         uint64_t step);
YARROWEL_EXPORT void increment_high_frequency_descriptor_event(
    int64_t event_code, int64_t descriptor);
YARROWEL_EXPORT void increment_high_frequency_descriptor_event_step(
    int64_t event_code, int64_t descriptor, uint64_t step);

/* Counts a non-negative value into the code's histogram; codes without a
 * histogram layout, and negative values, are refused with a log line. */
YARROWEL_EXPORT void increment_histogram_metric(int64_t event_code,
                                                int64_t value);
YARROWEL_EXPORT void increment_histogram_metric_with_serialized_details(
    int64_t event_code, int64_t value, const void* details, int32_t length);
YARROWEL_EXPORT void increment_histogram_metric_with_package_name(
    int64_t event_code, int64_t value, const char* package_name);
YARROWEL_EXPORT void increment_histogram_metric_with_package_details(
    int64_t event_code, int64_t value, const char* package_name,
    const char* version_string, int32_t version_code);

/* Adds a value to the code's summary (count, mean, variance and a quantile
 * sketch, reduced at export). */
YARROWEL_EXPORT void increment_summarized_metric(int64_t event_code,
                                                 int64_t value);
YARROWEL_EXPORT void increment_summarized_metric_with_serialized_details(
    int64_t event_code, int64_t value, const void* details, int32_t length);
/* Merges ready statistics carried in the `statistics` field of a serialized
 * RecordDetails. False when the bytes do not parse or the merge fails. */
YARROWEL_EXPORT bool merge_summarized_metric(int64_t event_code,
                                             const void* details,
                                             int32_t length);

/* ---- Duration events ---- */

/* Returns the new duration event's id: 0 for the first, then 1, 2, ... */
YARROWEL_EXPORT int64_t start_duration_event(int64_t event_code);
/* True when the id was in progress. */
YARROWEL_EXPORT bool end_duration_event(int64_t duration_event_id);
YARROWEL_EXPORT bool cancel_duration_event(int64_t duration_event_id);
/* A duration the caller measured, starting now. */
YARROWEL_EXPORT void add_duration_event(int64_t event_code,
                                        int64_t duration_ms);

/* ---- Accounts ----
 * An account has a queue and a transport of its own. Every function but
 * add_account returns false for an unknown account id, and false when the
 * serialized details do not parse (then nothing is recorded). */

YARROWEL_EXPORT uint32_t add_account(void);
/* Sends the account's queue at once and drops it. */
YARROWEL_EXPORT bool remove_account(uint32_t account_id);
YARROWEL_EXPORT bool set_access_token_for_account(uint32_t account_id,
                                                  const char* token);
YARROWEL_EXPORT bool add_instant_event_for_account(uint32_t account_id,
                                                   int64_t event_code,
                                                   const void* details,
                                                   int32_t length);
YARROWEL_EXPORT bool increment_high_frequency_event_for_account(
    uint32_t account_id, int64_t event_code, uint64_t step);
YARROWEL_EXPORT bool increment_high_frequency_descriptor_event_for_account(
    uint32_t account_id, int64_t event_code, int64_t descriptor, uint64_t step,
    const void* details, int32_t length);
YARROWEL_EXPORT bool increment_histogram_metric_for_account(uint32_t account_id,
                                                            int64_t event_code,
                                                            int64_t value,
                                                            const void* details,
                                                            int32_t length);
YARROWEL_EXPORT bool increment_summarized_metric_for_account(
    uint32_t account_id, int64_t event_code, int64_t value, const void* details,
    int32_t length);
YARROWEL_EXPORT bool merge_summarized_metric_for_account(uint32_t account_id,
                                                         int64_t event_code,
                                                         const void* details,
                                                         int32_t length);
YARROWEL_EXPORT bool add_duration_event_for_account(uint32_t account_id,
                                                    int64_t event_code,
                                                    int64_t duration_ms);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* YARROWEL_H_ */
