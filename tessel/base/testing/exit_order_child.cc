// Shows the support layer's real exit order: registers entries of its own
// with the process-wide static-deleter registry that print and log when they
// are deleted, and keeps a static object whose destructor runs after the
// registry is gone and still logs, places an object and makes a setting.
#include <stdio.h>

#include <memory>
#include <string>

#include "tessel/base/allocator.h"
#include "tessel/base/logging.h"
#include "tessel/base/setting.h"
#include "tessel/base/static_deleter.h"

namespace {

using tessel::base::GetDefaultLogEntryWriter;
using tessel::base::StaticDeleterDeleter;

const char* WriterState() {
  return GetDefaultLogEntryWriter() != nullptr ? "alive" : "gone";
}

class Entry {
 public:
  Entry(std::string name, bool registers_another)
      : name_(std::move(name)), registers_another_(registers_another) {}
  ~Entry() {
    fprintf(stderr, "deleting %s, writer %s\n", name_.c_str(), WriterState());
    TESSEL_LOG(INFO) << "logged while deleting " << name_;
    if (registers_another_) {
      StaticDeleterDeleter::GetInstance()->Register("Late*",
                                                    new Entry("late", false));
    }
  }

 private:
  std::string name_;
  bool registers_another_;
};

class Placed : public tessel::base::Allocatable {};

// Built before main, so destroyed after the registry's exit deletion.
struct LateUser {
  // Made in main, registered with the first settings manager; destroyed
  // after that manager, it still finds its registry data.
  std::unique_ptr<tessel::base::Setting<bool>> early_setting;

  ~LateUser() {
    early_setting.reset();
    fprintf(stderr, "early setting gone after its manager\n");
    TESSEL_LOG(WARNING) << "late line, writer " << WriterState();
    delete new Placed;
    tessel::base::Setting<bool> setting("/late/setting", "", true);
    fprintf(stderr, "late user done, setting %s\n",
            tessel::base::SettingManager::GetInstance()->FindSetting(
                "/late/setting") == &setting
                ? "registered"
                : "lost");
  }
} late_user;

}  // namespace

int main() {
  TESSEL_LOG(INFO) << "start";
  tessel::base::GetAllocationManager();
  tessel::base::ThreadLocalObject<tessel::base::Allocatable::Helper>::Get();
  late_user.early_setting = std::make_unique<tessel::base::Setting<bool>>(
      "/early/setting", "", false);
  StaticDeleterDeleter* registry = StaticDeleterDeleter::GetInstance();
  registry->Register("First*", new Entry("first", true));
  registry->Register("Second*", new Entry("second", false));
  for (const std::string& name : registry->GetNames()) {
    fprintf(stderr, "registered %s\n", name.c_str());
  }
  return 0;
}
