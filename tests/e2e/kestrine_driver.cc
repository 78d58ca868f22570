// End-to-end driver: loads libkestrine.so like a host does and plays one
// scenario against it.
//
//   kestrine_driver <path to libkestrine.so> <scenario> [argument...]
//
// The crash handler object is process-wide, so every scenario runs in a
// process of its own. What the exports return is printed on standard output
// as lines "= <label> <value>", in call order; the library's log lines go to
// standard error. The test that spawns the driver gives each run its own
// XDG_DATA_HOME and compares both streams with what the library must do.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestrine.h"
#include "tests/e2e/driver.h"

namespace {

// Plays one named scenario against the loaded library and turns what the exports hand back into
// result lines. main opens the library, copies the remaining command line into g_args and picks
// the scenario from a table; the scenario reads its inputs with Arg, calls exports through K and
// reports through Print. PrintAnnotations, PrintStatus and PrintRecord show the library's state
// from three sides: its annotation export, its report database and the raw memory a crash handler
// would read. The library keeps its handler object between calls, so the order of calls inside a
// scenario is part of what it tests.
std::vector<std::string> g_args;

// K(update_annotation)("k", "v") calls the library's export of that name.
#define K(name) EXPORTED(name)

// The index counts from the first word after the scenario name, so Arg(0) is argv[3] of the
// process. A missing argument ends the process with code 2, the code main uses for a wrong command
// line, so a badly spawned scenario does not look like a result. The reference stays valid because
// main fills g_args before the scenario starts.
const std::string& Arg(size_t i) {
  if (i >= g_args.size()) {
    std::fprintf(stderr, "driver: missing argument %zu\n", i);
    std::exit(2);
  }
  return g_args[i];
}

// The flush after each line matters: a scenario may end in a crash, which would lose buffered
// text, and some tests read the output file while the driver is still running.
void Print(const std::string& label, const std::string& value) {
  std::cout << "= " << label << " " << value << "\n" << std::flush;
}
void Print(const std::string& label, bool value) {
  // The explicit std::string is needed. A bare string literal converts to bool by a built-in
  // conversion, which beats the one to std::string, so this overload would call itself without
  // end.
  Print(label, std::string(value ? "true" : "false"));
}
// Callers cast counts to int64_t themselves, because an int or uint32_t converts equally well to
// bool and to int64_t and the call would be ambiguous.
void Print(const std::string& label, int64_t value) {
  Print(label, std::to_string(value));
}

// Text without bytes that would break a line: anything outside printable
// ASCII, '\' and '=' as \xNN.
std::string Escape(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xFF compares as 255 and prints as two
  // hex digits. A signed char would be negative and widen to eight digits.
  for (unsigned char c : text) {
    // The lower bound 0x21 takes in the space as well, so "frame 0" becomes "frame\x200". Escaping
    // '=' leaves the plain '=' that callers put between key and value as the only one on that part
    // of the line.
    if (c < 0x21 || c > 0x7E || c == '\\' || c == '=') {
      // Room for the backslash, the 'x', two hex digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Each byte becomes one UTF-16 code unit with no decoding, so the result is right for ASCII text
// only. Arguments with other characters would need a real conversion.
std::u16string U16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The export hands over two parallel arrays of strings, and the caller owns both the strings and
// the arrays. The texts are copied into a map before they are freed, so the lines come out in key
// order whatever order the export used. A repeated key would show once with its later value, while
// the count still tells how many pairs came back.
void PrintAnnotations(const std::string& label) {
  char** keys = nullptr;
  char** values = nullptr;
  const uint32_t n = K(get_annotations)(&keys, &values);
  std::map<std::string, std::string> sorted;
  for (uint32_t i = 0; i < n; ++i) {
    sorted[keys[i]] = values[i];
    free(keys[i]);
    free(values[i]);
  }
  Print(label + ".count", static_cast<int64_t>(n));
  // Must come before the arrays are freed. It tells an empty result with allocated arrays ("set")
  // from one that left the pointers null, which a count of 0 cannot.
  Print(label + ".arrays",
        std::string(keys != nullptr && values != nullptr ? "set" : "null"));
  free(keys);
  free(values);
  for (const auto& [key, value] : sorted)
    Print(label, Escape(key) + "=" + Escape(value));
}

void PrintStatus(const std::string& label, bool with_pointers = true) {
  // The counts start at -1, a value no count has, so "-1 -1 -1" shows that the export failed
  // without writing to them. Without pointers the export gets three nulls and no counts line is
  // printed.
  int32_t pending = -1, uploaded = -1, not_uploaded = -1;
  const bool ok = with_pointers
                      ? K(dump_status)(&pending, &uploaded, &not_uploaded)
                      : K(dump_status)(nullptr, nullptr, nullptr);
  Print(label, ok);
  if (with_pointers) {
    Print(label + ".counts", std::to_string(pending) + " " +
                                 std::to_string(uploaded) + " " +
                                 std::to_string(not_uploaded));
  }
}

// The buffer is filled with 'x' first, so the end of the text is a NUL the export wrote and not a
// leftover zero. An empty result therefore means that the export put a NUL in the first byte. A
// client id in its usual form takes 36 characters and a NUL, well within 64 bytes.
std::string ClientId() {
  char buffer[64];
  std::memset(buffer, 'x', sizeof(buffer));
  K(get_client_id)(buffer, sizeof(buffer));
  return buffer;
}

// This export takes no size, unlike get_ipc_pipe_name, so the buffer has to have the size the
// export assumes: 260 characters and a NUL. The two names differ by one underscore and are easy to
// mix up.
std::string PipeName() {
  char buffer[261];
  std::memset(buffer, 'x', sizeof(buffer));
  K(get_ipc_pipename)(buffer);
  return buffer;
}

// The client information record of the loaded library, found as the crash
// handler finds it: the file's section "FWELinfo", at the library's load
// bias.
struct Record {
  // The fields must match the library's own layout byte for byte. Three 4-byte fields and 12
  // unused bytes make 24, so the four 8-byte fields that follow are aligned without padding and
  // the whole is 24 + 32 = 56 bytes, the size the test expects of the section.
  uint32_t signature, size, version;
  uint8_t unused[12];
  // Addresses in this process, kept as integers. Zero means that the part does not exist, which
  // PrintRecord checks before it follows one.
  uint64_t range_bag, dictionary, unused2, annotation_chain;
};
// One node of the annotation list, 32 bytes long: three 8-byte addresses, then 4 + 2 + 2 bytes.
// The name ends with a NUL, while the value is read by its size.
struct Entry {
  uint64_t next, name, value;
  uint32_t size;
  uint16_t type, reserved;
};

// Asks the loader which file the library came from and where it is mapped, then reads the section
// table from that file, since section headers are not needed at run time and cannot be counted on
// in memory. Any failed step gives null, which PrintRecord reports as "missing". It also prints
// the section's size and writable flag on the way, so a call adds lines to the output.
const Record* FindRecord() {
  Dl_info info{};
  // dladdr returns 0 on failure. Any address inside the library would do; DllMain is simply one of
  // its exports.
  if (dladdr(reinterpret_cast<void*>(K(DllMain)), &info) == 0) return nullptr;
  const int fd = open(info.dli_fname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Elf64_Ehdr header;
  std::vector<Elf64_Shdr> sections;
  std::string names;
  const Record* record = nullptr;
  if (pread(fd, &header, sizeof(header), 0) == sizeof(header)) {
    sections.resize(header.e_shnum);
    const size_t bytes = sizeof(Elf64_Shdr) * header.e_shnum;
    // The whole table must have been read, and the index of the name section must lie inside it,
    // before that index is used below.
    if (pread(fd, sections.data(), bytes, header.e_shoff) ==
            static_cast<ssize_t>(bytes) &&
        header.e_shstrndx < sections.size()) {
      // Section names are offsets into this string section, so it has to be loaded before any name
      // can be compared.
      const Elf64_Shdr& strings = sections[header.e_shstrndx];
      names.resize(strings.sh_size);
      if (pread(fd, names.data(), names.size(), strings.sh_offset) ==
          static_cast<ssize_t>(names.size())) {
        // The loop does not stop at a match; with two sections of that name both would be printed
        // and the later one returned.
        for (const Elf64_Shdr& section : sections) {
          if (section.sh_name < names.size() &&
              std::strcmp(names.c_str() + section.sh_name, "FWELinfo") == 0) {
            Print("record.section_size", static_cast<int64_t>(section.sh_size));
            Print("record.section_writable",
                  (section.sh_flags & SHF_WRITE) != 0);
            // sh_addr is relative to the library's base, so the live address is their sum: a base
            // of 0x7f0000000000 and an sh_addr of 0x5000 give 0x7f0000005000. The pointer leads
            // into the mapped library, not into the file data read here, and so outlives this
            // function's buffers.
            record = reinterpret_cast<const Record*>(
                static_cast<const char*>(info.dli_fbase) + section.sh_addr);
          }
        }
      }
    }
  }
  close(fd);
  return record;
}

// Everything the handler would read through the record.
void PrintRecord(const std::string& label) {
  const Record* record = FindRecord();
  if (record == nullptr) {
    Print(label, std::string("missing"));
    return;
  }
  char head[96];
  std::snprintf(head, sizeof(head), "0x%08x %u %u", record->signature,
                record->size, record->version);
  Print(label + ".head", std::string(head));
  // The three addresses differ from run to run, so only their presence is printed.
  Print(label + ".bag", record->range_bag != 0);
  Print(label + ".dictionary", record->dictionary != 0);
  Print(label + ".list", record->annotation_chain != 0);
  if (record->dictionary != 0) {
    // The dictionary is 64 slots of 512 bytes, a 256-byte key followed by a 256-byte value. Slot
    // 3, for example, has its key at byte 1536 and its value at 1792. An empty key marks a free
    // slot, which is skipped without ending the search, and the lines come out in slot order, not
    // sorted.
    const char* entries = reinterpret_cast<const char*>(record->dictionary);
    for (int i = 0; i < 64; ++i) {
      const char* key = entries + 512 * i;
      if (key[0] == '\0') continue;
      Print(label + ".dict",
            Escape(std::string(key, strnlen(key, 256))) + "=" +
                Escape(std::string(key + 256, strnlen(key + 256, 256))));
    }
  }
  if (record->annotation_chain != 0) {
    const char* chain = reinterpret_cast<const char*>(record->annotation_chain);
    // The list starts with the 8-byte address of its tail sentinel, followed by the 32-byte head
    // sentinel at offset 8. The tail sentinel is expected right after that, at 8 + 32 = 40.
    const uint64_t tail = *reinterpret_cast<const uint64_t*>(chain);
    const Entry* head_sentinel = reinterpret_cast<const Entry*>(chain + 8);
    Print(label + ".tail_at_40", tail == record->annotation_chain + 40);
    // Starts at the node after the head and stops at the tail, so neither sentinel is printed. The
    // test for 0 ends the walk if the links run out before the tail is reached.
    for (uint64_t node = head_sentinel->next; node != tail && node != 0;) {
      const Entry* entry = reinterpret_cast<const Entry*>(node);
      // Only the first 32 bytes of the value are shown, but the line carries the full size, so a
      // long panic message stays readable and its stored length can still be checked.
      const std::string value(reinterpret_cast<const char*>(entry->value),
                              std::min<uint32_t>(entry->size, 32));
      Print(label + ".list_entry",
            std::string(reinterpret_cast<const char*>(entry->name)) + " " +
                std::to_string(entry->size) + " " +
                std::to_string(entry->type) + " " + Escape(value));
      node = entry->next;
    }
  }
  if (record->range_bag != 0) {
    // The bag is 64 pairs of 8-byte words. A pair counts as used when either word is not zero.
    const uint64_t* bag = reinterpret_cast<const uint64_t*>(record->range_bag);
    int used = 0;
    for (int i = 0; i < 64; ++i)
      used += (bag[2 * i] != 0 || bag[2 * i + 1] != 0) ? 1 : 0;
    Print(label + ".bag_used", static_cast<int64_t>(used));
  }
}

// Scenarios.

// Everything before a registration refuses, and nothing is written.
void BeforeRegistration() {
  // These four exports return nothing; that they did nothing shows in the empty annotations below
  // and in the silent standard error.
  K(update_annotation)("key", "value");
  K(update_stack_traces)("trace");
  K(set_gpu_description)("gpu");
  K(send_simulated_crash_report)();
  char dummy = 0;
  Print("add_memory_range", K(add_memory_range)(&dummy, 1));
  Print("remove_memory_range", K(remove_memory_range)(&dummy, 1));
  Print("register_wer_module", K(register_wer_module)("/x/libkestrine.so"));
  PrintAnnotations("annotations");
  Print("client_id", Escape(ClientId()));
  Print("pipe_name", Escape(PipeName()));
  // A null buffer with a size, then a buffer with size 0: neither leaves room to write. The first
  // only has to return, the second must leave "abc" as it was.
  K(get_ipc_pipe_name)(nullptr, 10);
  char untouched[4] = {'a', 'b', 'c', '\0'};
  K(get_ipc_pipe_name)(untouched, 0);
  Print("pipe_name_size_0", std::string(untouched));
  PrintStatus("dump_status");
  Print("DllMain", static_cast<int64_t>(K(DllMain)(nullptr, 1, nullptr)));
  PrintRecord("record");
}

// register_crash_handler with the handler path argv[0], start-up
// annotations (the second key an unpaired surrogate, a caller "prod" and
// "ver", a repeated key) and two attachments.
void Register() {
  // Half of a surrogate pair has no UTF-8 form, so this key cannot be converted and its pair has
  // to be dropped without shifting the pairs after it.
  const std::u16string bad_key(1, char16_t{0xD800});
  const std::u16string keys[] = {u"alpha", bad_key, u"beta",
                                 u"prod",  u"ver",  u"alpha"};
  const std::u16string values[] = {u"1",           u"2",          u"3",
                                   u"caller-prod", u"caller-ver", u"4"};
  // Keys and values belong together by index. The pointers borrow from the strings above, which
  // live until the end of the function and so outlast the call.
  const char16_t* key_ptrs[6];
  const char16_t* value_ptrs[6];
  for (int i = 0; i < 6; ++i) {
    key_ptrs[i] = keys[i].c_str();
    value_ptrs[i] = values[i].c_str();
  }
  const std::u16string attachment1 = U16(Arg(1));
  const std::u16string attachment2 = U16(Arg(2));
  const char16_t* attachments[] = {attachment1.c_str(), attachment2.c_str()};
  const std::u16string handler = U16(Arg(0));
  Print("register", K(register_crash_handler)(u"Racer", u"2.4.1", u"RacerId",
                                              handler.c_str(), key_ptrs,
                                              value_ptrs, 6, attachments, 2));
  PrintAnnotations("annotations");
  const std::string id = ClientId();
  Print("client_id", Escape(id));
  Print("pipe_name", Escape(PipeName()));
  PrintStatus("dump_status");
  Print("register_wer_module",
        K(register_wer_module)("/opt/host/libkestrine.so"));
}

// register_crash_handler_with_version: the handler beside the library.
void RegisterWithVersion() {
  // The caller gives no handler path here. With two empty arguments the library falls back to its
  // own product and version, which the annotations then show.
  Print("register",
        K(register_crash_handler_with_version)(Arg(0).c_str(), Arg(1).c_str()));
  PrintAnnotations("annotations");
  Print("client_id", Escape(ClientId()));
  PrintStatus("dump_status", /*with_pointers=*/false);
}

// A failed start (argv[0] names no usable handler), then whatever argv[1]
// says: "crash" crashes, "use" uses the failed object.
void FailedStart() {
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"1", u"RacerId", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  // "survived" is printed only if the crash export returns, so its absence from the output proves
  // that the process ended inside the call.
  if (Arg(1) == "crash") {
    K(trigger_ud2_crash)();
    Print("survived", true);
    return;
  }
  K(update_annotation)("k", "v");
  PrintAnnotations("annotations");
  PrintStatus("dump_status");
}

void NullArguments() {
  // The counts promise two pairs and one attachment while the arrays are null, so the export must
  // refuse without reading through them.
  Print("register_null_path",
        K(register_crash_handler)(nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 2, nullptr, 1));
  // Pair 0 lacks its value and pair 1 its key, so only "c" with "3" is complete. The attachment
  // list mixes a null entry with a usable one in the same way.
  const char16_t* keys[] = {u"a", nullptr, u"c"};
  const char16_t* values[] = {nullptr, u"2", u"3"};
  const std::u16string handler = U16(Arg(0));
  const char16_t* attachments[] = {nullptr, u"/tmp/kept-attachment"};
  Print("register_null_entries",
        K(register_crash_handler)(u"P", u"1", u"Id", handler.c_str(), keys,
                                  values, 3, attachments, 2));
  PrintAnnotations("annotations");
  Print("register_wer_null", K(register_wer_module)(nullptr));
  // The byte 0xFF cannot occur in UTF-8, so the path is rejected as text before any file could
  // matter.
  Print("register_wer_bad_utf8", K(register_wer_module)("\xff"));
  // The pointer starts with a value that is neither null nor a real array, so finding it null
  // afterwards shows that the export wrote to it. It is compared but not followed.
  char** keys_out = reinterpret_cast<char**>(1);
  Print("get_annotations_null_values",
        static_cast<int64_t>(K(get_annotations)(&keys_out, nullptr)));
  Print("keys_out_nulled", keys_out == nullptr);
}

// Two registrations; the second's object is the only one.
void Reregister() {
  const std::u16string handler = U16(Arg(0));
  const char16_t* keys1[] = {u"first"};
  const char16_t* values1[] = {u"1"};
  Print("register1",
        K(register_crash_handler)(u"Racer", u"1", u"Id1", handler.c_str(),
                                  keys1, values1, 1, nullptr, 0));
  // This annotation and the range below belong to the first object. The second registration must
  // drop both, and the last call shows this by failing to remove the range.
  K(update_annotation)("from_first", "x");
  char range = 0;
  Print("add_range_first", K(add_memory_range)(&range, 1));
  const char16_t* keys2[] = {u"second"};
  const char16_t* values2[] = {u"2"};
  Print("register2",
        K(register_crash_handler)(u"Racer", u"2", u"Id2", handler.c_str(),
                                  keys2, values2, 1, nullptr, 0));
  PrintAnnotations("annotations");
  PrintRecord("record");
  Print("remove_range_first", K(remove_memory_range)(&range, 1));
}

// Annotations through get_annotations and through the record.
void Annotations() {
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  // Taken before any update, to show what the record holds when the handler has only just started.
  PrintRecord("fresh");
  K(update_annotation)("key", "value");
  // 300 bytes do not fit a 256-byte dictionary field, so 255 bytes and a NUL should remain.
  K(update_annotation)("long", std::string(300, 'L').c_str());
  K(update_annotation)("", "ignored");
  // The name is also the one under which the stack trace below appears in the list. The two must
  // not replace each other: this one goes to the dictionary.
  K(update_annotation)("exception_info", "dictionary");
  // An empty value keeps the key with empty text; it does not remove the pair.
  K(update_annotation)("key", "");
  // Longer than the list entry can hold, so it should be cut to 16384 bytes.
  K(update_annotation)("panic_message", std::string(20000, 'p').c_str());
  K(update_stack_traces)("frame 0\nframe 1");
  K(update_annotation)(nullptr, nullptr);
  PrintAnnotations("annotations");
  PrintRecord("record");
}

void Gpu() {
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"1", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  K(set_gpu_description)("NVIDIA GeForce RTX 4090");
  // A null description after a real one shows that it replaces the text with an empty one and is
  // not ignored.
  K(set_gpu_description)(nullptr);
  PrintAnnotations("annotations");
}

// The bag holds 64 ranges.
void Ranges() {
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"1", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  // One block more than the bag can hold, each with an address of its own, so that a range can be
  // told apart by its start.
  static char memory[65][16];
  int added = 0;
  for (int i = 0; i < 64; ++i)
    added += K(add_memory_range)(memory[i], 16) ? 1 : 0;
  Print("added", static_cast<int64_t>(added));
  Print("add_65th", K(add_memory_range)(memory[64], 16));
  // memory[9] is the tenth range. Removing it frees one place, the second removal must fail, and
  // so must one with the right start but 15 bytes where 16 were added. The 65th range then fits:
  // 64 - 1 + 1 = 64.
  Print("remove_10th", K(remove_memory_range)(memory[9], 16));
  Print("remove_10th_again", K(remove_memory_range)(memory[9], 16));
  Print("remove_wrong_size", K(remove_memory_range)(memory[10], 15));
  Print("add_65th_again", K(add_memory_range)(memory[64], 16));
  PrintRecord("record");
}

// Attach to the handler serving argv[0]; argv[1] is the product.
void Attach() {
  Print("attach", K(attach_existing_crash_handler_with_version)(
                      Arg(0).c_str(), Arg(1).c_str(), "3.1"));
  // Printed without Escape so that the test can compare it directly with the name it passed in.
  Print("pipe_name", PipeName());
  PrintAnnotations("annotations");
  PrintStatus("dump_status");
  Print("client_id", Escape(ClientId()));
}

// A pipe name of 300 bytes that no handler serves.
void LongPipeName() {
  // 5 + 295 = 300 bytes, more than the 260 characters that PipeName can receive.
  const std::string name = "/tmp/" + std::string(295, 'n');
  Print("attach",
        K(attach_existing_crash_handler_with_version)(name.c_str(), "P", "1"));
  Print("pipe_name_length", static_cast<int64_t>(PipeName().size()));
  // Eight bytes hold seven characters and a NUL, so the expected text is "/tmp/nn".
  char small[8];
  K(get_ipc_pipe_name)(small, sizeof(small));
  Print("pipe_name_small", std::string(small));
  char id[4];
  K(get_client_id)(id, sizeof(id));
  Print("client_id_small", Escape(id));
}

// Starts the handler and prints its pipe name, then waits for a line on
// standard input before it ends (so another process can attach meanwhile).
void Serve() {
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"1", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  // Printed as it is, because the test passes this text on to another process as its pipe name.
  Print("pipe_name", PipeName());
  std::string line;
  std::getline(std::cin, line);
  Print("done", true);
}

// Annotates, registers ranges, and crashes with an illegal instruction.
void Crash() {
  const std::u16string handler = U16(Arg(0));
  const char16_t* keys[] = {u"build"};
  const char16_t* values[] = {u"nightly"};
  Print("register",
        K(register_crash_handler)(u"Racer", u"7.0", u"RacerId", handler.c_str(),
                                  keys, values, 1, nullptr, 0));
  K(update_annotation)("level", "desert");
  K(update_annotation)("panic_message", "engine overheated");
  K(update_stack_traces)("frame 0: main");
  K(set_gpu_description)("Test GPU 1");
  // Exactly eight bytes with no terminating NUL, so the report should hold these bytes and nothing
  // after them.
  static char marker[8] = {'K', 'E', 'S', 'T', 'R', 'I', 'N', 'E'};
  Print("add_range", K(add_memory_range)(marker, sizeof(marker)));
  // Any other second argument leads to the real crash. The simulated report returns, so this
  // process can look up its own report afterwards.
  if (Arg(1) == "simulated") {
    K(send_simulated_crash_report)();
    Print("simulated", true);
    PrintStatus("dump_status");
    return;
  }
  K(trigger_ud2_crash)();
  Print("survived", true);
}

// Registers again after a crash and reads the database.
void Status() {
  // The product must be the one the crashing run used, because the database folder is named after
  // it.
  const std::u16string handler = U16(Arg(0));
  Print("register",
        K(register_crash_handler)(u"Racer", u"7.0", u"RacerId", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  PrintStatus("dump_status");
  Print("client_id", Escape(ClientId()));
}

// Reads the status of the database of product argv[0] without starting a
// handler (attach to a name nobody serves first).
void StatusOnly() {
  Print("attach", K(attach_existing_crash_handler_with_version)(
                      "/tmp/nobody-serves-this", Arg(0).c_str(), "1"));
  // Written without Print, which would put a space after the label: the test looks for the label
  // followed directly by the newline. It tells the test that the next call is the one that opens
  // the database.
  std::cout << "= before_dump_status\n" << std::flush;
  PrintStatus("dump_status");
  Print("client_id", Escape(ClientId()));
}

void RedirectStderr() {
  Print("redirect", K(redirect_stderr)(Arg(0).c_str(), Arg(1).c_str()));
  // Goes through the C stream, to show that the library moved the process's own standard error and
  // not just its log.
  std::fputs("to the file\n", stderr);
  Print("redirect_null_name", K(redirect_stderr)("P", nullptr));
  Print("redirect_bad_name", K(redirect_stderr)("P", "\xff"));
}

// The error-reporting callbacks with what a host that never started a
// handler gives them.
void Callbacks() {
  KestrineWerRuntimeExceptionInformation info{};
  int32_t claimed = 7;
  // claimed is set to 7 again before each call, so the 0 that the test expects must have been
  // written by the callback and cannot be left from the run before.
  auto run = [&](const std::string& label, void* context) {
    claimed = 7;
    const int32_t result = K(OutOfProcessExceptionEventCallback)(
        context, &info, &claimed, nullptr, nullptr, nullptr);
    char text[64];
    std::snprintf(text, sizeof(text), "0x%08x %d",
                  static_cast<uint32_t>(result), claimed);
    Print(label, std::string(text));
  };
  uint8_t block[1440] = {};
  // Each of the first three runs differs from the last one in a single input: the context, the
  // size or the fatal flag. The fields are set back in between, so a change in one result points
  // to one check.
  info.dwSize = sizeof(info);
  info.bIsFatal = 1;
  run("null_context", nullptr);
  info.dwSize = 1416;
  run("size_1416", block);
  info.dwSize = sizeof(info);
  info.bIsFatal = 0;
  run("not_fatal", block);
  info.bIsFatal = 1;
  run("unreadable_block", block);  // no process handle to read it through
  char text[32];
  std::snprintf(
      text, sizeof(text), "0x%08x",
      static_cast<uint32_t>(K(OutOfProcessExceptionEventSignatureCallback)(
          nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr)));
  Print("signature", std::string(text));
  std::snprintf(
      text, sizeof(text), "0x%08x",
      static_cast<uint32_t>(K(OutOfProcessExceptionEventDebuggerLaunchCallback)(
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
  Print("debugger_launch", std::string(text));
}

// Host threads calling exports while the main thread registers again and
// again.
void Concurrent() {
  const std::u16string handler = U16(Arg(0));
  // The first registration comes before the threads start, so they have an object to work on from
  // their first call.
  Print("register",
        K(register_crash_handler)(u"Racer", u"1", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Each thread uses a row of its own, so one thread's removal cannot match a range that another
  // has added.
  static char memory[8][4];
  for (int t = 0; t < 4; ++t) {
    // t is copied, since the loop variable changes and ends while the thread runs. The rest is
    // held by reference, which is sound because the threads are joined before this function
    // returns.
    threads.emplace_back([&, t] {
      const std::string key = "thread" + std::to_string(t);
      while (!stop.load()) {
        K(update_annotation)(key.c_str(), "value");
        K(update_annotation)("panic_message", "concurrent panic");
        K(update_stack_traces)("frame");
        // The result of the removal is not checked: a registration on the main thread may have
        // replaced the bag since the range was added.
        if (K(add_memory_range)(memory[t], 4))
          K(remove_memory_range)(memory[t], 4);
        char** keys = nullptr;
        char** values = nullptr;
        const uint32_t n = K(get_annotations)(&keys, &values);
        for (uint32_t i = 0; i < n; ++i) {
          free(keys[i]);
          free(values[i]);
        }
        free(keys);
        free(values);
        // The texts are thrown away. The calls are there to read the object while it is being
        // replaced.
        ClientId();
        PipeName();
      }
    });
  }
  int registrations = 0;
  for (int i = 0; i < 3; ++i) {
    registrations +=
        K(register_crash_handler)(u"Racer", u"1", u"Id", handler.c_str(),
                                  nullptr, nullptr, 0, nullptr, 0)
            ? 1
            : 0;
  }
  // The flag must be set before the joins, or the loops would not end. The status is read after
  // them, with no other driver thread left.
  stop.store(true);
  for (std::thread& t : threads) t.join();
  Print("registrations", static_cast<int64_t>(registrations));
  PrintStatus("dump_status");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <libkestrine.so> <scenario> [argument...]\n",
                 argv[0]);
    return 2;
  }
  // Has to succeed before a scenario runs, since the exports are reached through what it opened.
  if (!e2e_exports::Open(argv[1])) return 2;
  for (int i = 3; i < argc; ++i) g_args.emplace_back(argv[i]);
  // The names are the strings the tests pass as the scenario, so a new scenario needs an entry
  // here as well as its function.
  const std::map<std::string, std::function<void()>> scenarios = {
      {"before_registration", BeforeRegistration},
      {"register", Register},
      {"register_with_version", RegisterWithVersion},
      {"failed_start", FailedStart},
      {"null_arguments", NullArguments},
      {"reregister", Reregister},
      {"annotations", Annotations},
      {"gpu", Gpu},
      {"ranges", Ranges},
      {"attach", Attach},
      {"long_pipe_name", LongPipeName},
      {"serve", Serve},
      {"crash", Crash},
      {"status", Status},
      {"status_only", StatusOnly},
      {"redirect_stderr", RedirectStderr},
      {"callbacks", Callbacks},
      {"concurrent", Concurrent},
  };
  return e2e_exports::RunScenario(scenarios, argv[2]);
}
