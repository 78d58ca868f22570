/* Kestrine: the crash reporter's exported C interface.
 *
 * Hosts load libkestrine.so and call these functions from any thread. A
 * registration (register_crash_handler, register_crash_handler_with_version,
 * or attach_existing_crash_handler_with_version) creates the one crash
 * handler object of the process: it starts the out-of-process crash handler
 * executable (faultwell_handler.exe, by default beside this library) or
 * joins one that already runs, and keeps what the handler reads from this
 * process when it crashes: annotations, extra memory ranges, the GPU
 * description. Registering again replaces the object. The other functions
 * act on that object; before a registration they refuse and do nothing
 * (their refusal is logged only once a registration has turned the crash
 * kit's log on: nothing is written to standard error before it).
 *
 * Argument conventions:
 *  - UTF-16 text (const char16_t*) and UTF-8 text (const char*) are
 *    NUL-terminated; a null pointer counts as empty text unless a function
 *    says otherwise.
 *  - bool results are true on success.
 *  - Arrays and strings that get_annotations returns are allocated for the
 *    caller, who frees every string and both arrays with free().
 *  - No function lets an exception out: should one occur, it is reported on
 *    standard error as "Kestrine: exception in <function>..." and the call
 *    returns false, 0, an empty buffer or nothing.
 *
 * Data lives under the user's local application-data folder
 * ($XDG_DATA_HOME, else $HOME/.local/share; the temporary folder when
 * neither is usable), in Vantor/<product>/Kestrine: the report database in
 * its Faultwell folder. Directories are created owner-only. */
#ifndef KESTRINE_H_
#define KESTRINE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

/* The library exports these functions; a host that includes this header
 * imports them and sees no attribute at all. Only the library's own build
 * defines KESTRINE_BUILDING_LIBRARY. */
#if !defined(KESTRINE_BUILDING_LIBRARY)
#define KESTRINE_EXPORT
#elif defined(_WIN32)
#define KESTRINE_EXPORT __declspec(dllexport)
#else
#define KESTRINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KESTRINE_ALIGN16 alignas(16)
extern "C" {
#else
#define KESTRINE_ALIGN16 _Alignas(16)
#endif

/* The error-reporting process's description of a fatal exception of the
 * host (x64 layout). The exception record and the processor context are
 * kept as their raw bytes. */
typedef struct KestrineWerRuntimeExceptionInformation {
  uint32_t dwSize; /* offset 0 */
  uint32_t padding0;
  void* hProcess;                         /* 8: the crashing process */
  void* hThread;                          /* 16: the crashing thread */
  uint8_t exceptionRecord[152];           /* 24: EXCEPTION_RECORD */
  KESTRINE_ALIGN16 uint8_t context[1232]; /* 176: CONTEXT */
  const char16_t* pwszReportId;           /* 1408 */
  int32_t bIsFatal;                       /* 1416 */
  uint32_t dwReserved;                    /* 1420 */
} KestrineWerRuntimeExceptionInformation;

#ifdef __cplusplus
static_assert(offsetof(KestrineWerRuntimeExceptionInformation, context) == 176,
              "x64 layout");
static_assert(offsetof(KestrineWerRuntimeExceptionInformation, bIsFatal) ==
                  1416,
              "x64 layout");
static_assert(sizeof(KestrineWerRuntimeExceptionInformation) == 1424,
              "x64 layout");
#else
_Static_assert(offsetof(KestrineWerRuntimeExceptionInformation, context) == 176,
               "x64 layout");
_Static_assert(offsetof(KestrineWerRuntimeExceptionInformation, bIsFatal) ==
                   1416,
               "x64 layout");
_Static_assert(sizeof(KestrineWerRuntimeExceptionInformation) == 1424,
               "x64 layout");
#endif

/* Registration. Each creates a new crash handler object (replacing any
 * earlier one) and returns whether the start or attach succeeded; a failed
 * object stays in place. */

/* Starts the handler at handler_path (not null) for product (a directory
 * name), version and product_id (the "prod" annotation), with `count`
 * start-up annotations (keys[i] = values[i]; entries that are not valid
 * UTF-16 are skipped) and `attachment_count` files to attach. */
KESTRINE_EXPORT bool register_crash_handler(
    const char16_t* product, const char16_t* version,
    const char16_t* product_id, const char16_t* handler_path,
    const char16_t** keys, const char16_t** values, uint32_t count,
    const char16_t** attachments, uint32_t attachment_count);
/* Starts the handler beside this library for product and version, product
 * id "Corvane". */
KESTRINE_EXPORT bool register_crash_handler_with_version(const char* product,
                                                         const char* version);
/* Joins the handler that serves pipe_name; no database is opened. */
KESTRINE_EXPORT bool attach_existing_crash_handler_with_version(
    const char* pipe_name, const char* product, const char* version);
/* Registers the module at path (not null) with error reporting. */
KESTRINE_EXPORT bool register_wer_module(const char* path);

/* The handler pipe's name into buffer (size bytes, NUL included; cut when
 * longer). get_ipc_pipename writes into a 261-byte buffer. */
KESTRINE_EXPORT void get_ipc_pipe_name(char* buffer, uint32_t size);
KESTRINE_EXPORT void get_ipc_pipename(char* buffer);

/* Annotations: a key/value pair (key "panic_message" holds up to 16384
 * bytes, any other value up to 255), the stack-trace text (up to 16384
 * bytes), and the GPU description, which also adds what is known of the
 * matching graphics adapter. */
KESTRINE_EXPORT void update_annotation(const char* key, const char* value);
KESTRINE_EXPORT void update_stack_traces(const char* text);
KESTRINE_EXPORT void set_gpu_description(const char* description);

/* Asks the handler for a report of the calling thread now, without a crash;
 * returns once the handler has written it. */
KESTRINE_EXPORT void send_simulated_crash_report(void);

/* The report database's client id (text form) into buffer. */
KESTRINE_EXPORT void get_client_id(char* buffer, uint32_t size);

/* Every annotation as two arrays of `result` strings (freed by the caller). */
KESTRINE_EXPORT uint32_t get_annotations(char*** keys, char*** values);

/* Extra memory ranges for the handler to capture (at most 64). */
KESTRINE_EXPORT bool add_memory_range(const char* base, size_t size);
KESTRINE_EXPORT bool remove_memory_range(const char* base, size_t size);

/* Appends standard error to <local application data>/Vantor/<product>/
 * <file_name>; needs no registration. */
KESTRINE_EXPORT bool redirect_stderr(const char* product,
                                     const char* file_name);

/* Report counts of the database: pending, uploaded, completed but not
 * uploaded (null pointers are skipped). */
KESTRINE_EXPORT bool dump_status(int32_t* pending, int32_t* uploaded,
                                 int32_t* not_uploaded);

/* Test crashes: an illegal instruction (never returns) and a breakpoint. */
KESTRINE_EXPORT void trigger_ud2_crash(void);
KESTRINE_EXPORT void trigger_debugbreak(void);

/* The library entry routine of the Windows form: returns 1, does nothing. */
KESTRINE_EXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);

/* The error-reporting process's callbacks (HRESULT results). */
KESTRINE_EXPORT int32_t OutOfProcessExceptionEventCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    int32_t* ownership_claimed, char16_t* event_name, uint32_t* event_name_size,
    uint32_t* signature_count);
KESTRINE_EXPORT int32_t OutOfProcessExceptionEventSignatureCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    uint32_t index, char16_t* name, uint32_t* name_size, char16_t* value,
    uint32_t* value_size);
KESTRINE_EXPORT int32_t OutOfProcessExceptionEventDebuggerLaunchCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    int32_t* is_custom_debugger, char16_t* debugger_launch,
    uint32_t* debugger_launch_size, int32_t* is_debugger_autolaunch);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KESTRINE_H_ */
