// Named, typed run-time settings and their process-wide registry.
//
// A setting lives inside the component that owns it and registers itself,
// from its base constructor to the start of its destructor, under a
// path-like name with `SettingManager`. The registry sorts every setting into
// groups derived from its name ("/tessel/net/Manager/log_requests" is in
// "tessel", "tessel/net" and "tessel/net/Manager") and listens to its changes
// under the key "SettingManager", so that listeners on the setting and on any
// of its groups are told when its value changes through `ValueFromText`.
// The owner reads the value directly.
//
//   Setting<bool> log_requests("/tessel/net/Manager/log_requests", "", false);
//   if (log_requests.Get()) ...
//
// Registration and removal hold the registry lock for their whole length.
// `ValueFromText` and the setting's own listener walk take no lock: a value
// must not be changed while settings register on another thread, nor from two
// threads at once. Group listeners are looked up under the lock and called
// after it is released.
#ifndef TESSEL_BASE_SETTING_H_
#define TESSEL_BASE_SETTING_H_

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "tessel/base/referent_ptr.h"

namespace tessel {
namespace base {

class SettingBase;
using SettingListener = std::function<void(SettingBase*)>;

struct SettingListenerEntry {
  SettingListener callback;
  bool enabled = false;
};

class SettingManager {
 public:
  // The registry's state, shared by the manager and every setting registered
  // with it: it lives as long as its last holder, so a setting that outlives
  // the manager (at exit) still finds it.
  class SettingData : public Shareable {
   public:
    struct Group {
      std::set<SettingBase*> members;
      std::map<std::string, SettingListenerEntry> listeners;
    };

    SettingData() = default;
    ~SettingData() override = default;

    void Register(SettingBase* setting);
    void Unregister(SettingBase* setting);
    SettingBase* Find(const std::string& name);
    void AddGroupListener(const std::string& group, const std::string& key,
                          SettingListener callback);
    void RemoveGroupListener(const std::string& group, const std::string& key);
    // Members of `group`, ordered by address; empty for an unknown group.
    std::set<SettingBase*> GroupMembers(const std::string& group);
    // The group notification: calls the listeners of each of the setting's
    // groups, in group order, then key order.
    void NotifyGroups(SettingBase* setting);

   private:
    // Takes the setting out of its groups and drops its "SettingManager"
    // listener; the name's entry goes only if it holds this very setting.
    void RemoveLocked(SettingBase* setting);

    absl::Mutex lock_;
    std::map<std::string, SettingBase*> settings_;
    std::map<std::string, std::vector<std::string>> setting_groups_;
    std::map<std::string, Group> groups_;
  };

  SettingManager();
  SettingManager(const SettingManager&) = delete;
  SettingManager& operator=(const SettingManager&) = delete;
  ~SettingManager();

  // The process-wide manager, made on first use (lock-free) and deleted at
  // process exit.
  static SettingManager* GetInstance();

  static void RegisterSetting(SettingBase* setting);
  // Removes the setting from the registry it is attached to (not
  // necessarily the current manager's).
  static void UnregisterSetting(SettingBase* setting);

  // The setting registered under `name`, or null.
  SettingBase* FindSetting(const std::string& name);
  // Listeners of a group (made if it does not exist yet), called with the
  // changed setting when any member changes; same key rules as a setting's.
  void RegisterGroupListener(const std::string& group, const std::string& key,
                             SettingListener callback);
  void RemoveGroupListener(const std::string& group, const std::string& key);
  std::set<SettingBase*> GetGroupMembers(const std::string& group);

  SettingData* data() const { return data_.get(); }

 private:
  ReferentPtr<SettingData> data_;
};

// Groups of a setting name: the pieces between slashes (empty ones
// dropped) but the last, each joined with all before it; a single piece is
// its own only group.
std::vector<std::string> SettingGroupNames(const std::string& name);

class SettingBase {
 public:
  SettingBase(const SettingBase&) = delete;
  SettingBase& operator=(const SettingBase&) = delete;

  virtual std::string ValueToText() const = 0;
  // Parses and stores the value; true when the text was accepted. Listeners
  // are told of every accepted text, also of one that keeps the value.
  virtual bool ValueFromText(const std::string& text) = 0;
  virtual ~SettingBase();

  // Adds or replaces the listener under `key` and enables it.
  void RegisterListener(const std::string& key, SettingListener callback);
  void RemoveListener(const std::string& key);
  // Calls every enabled listener in ascending byte-wise key order.
  void NotifyListeners();

  const std::string& name() const { return name_; }
  const std::string& documentation() const { return documentation_; }
  const std::string& type_descriptor() const { return type_descriptor_; }
  const std::map<std::string, SettingListenerEntry>& listeners() const {
    return listeners_;
  }

 protected:
  // Stores both texts, then registers with the settings manager.
  SettingBase(std::string name, std::string documentation);

  std::string type_descriptor_;

 private:
  friend class SettingManager;
  friend class SettingManager::SettingData;

  const std::string name_;
  const std::string documentation_;
  std::map<std::string, SettingListenerEntry> listeners_;
  ReferentPtr<SettingManager::SettingData> registry_;
};

template <typename T>
class Setting;

// "true" or "false"; type descriptor "bool".
template <>
class Setting<bool> : public SettingBase {
 public:
  Setting(std::string name, std::string documentation, bool initial);
  ~Setting() override = default;

  std::string ValueToText() const override;
  // Accepts one word, exactly "true" or "false", after leading white space;
  // the rest of the text is ignored.
  bool ValueFromText(const std::string& text) override;

  bool Get() const { return value_; }

 private:
  bool value_ = false;
};

// Written with 12 significant digits in general notation.
template <>
class Setting<double> : public SettingBase {
 public:
  Setting(std::string name, std::string documentation, double initial);
  ~Setting() override = default;

  std::string ValueToText() const override;
  // Standard extraction of one number after leading white space; the rest of
  // the text is ignored.
  bool ValueFromText(const std::string& text) override;

  double Get() const { return value_; }

 private:
  double value_ = 0.0;
};

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_SETTING_H_
