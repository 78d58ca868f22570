/*
 * Enters named settings in a process-wide registry and carries each value change to the listeners
 * of the setting and of its groups. The base constructor registers the setting and puts a registry
 * callback among the setting's own listeners. An accepted ValueFromText stores the value and calls
 * NotifyListeners; the registry callback then runs NotifyGroups, which calls the group listeners.
 * One mutex guards the registry's maps, and a registered setting holds a reference to them so that
 * its destructor can leave them.
 */
#include "tessel/base/setting.h"

#include <sstream>
#include <utility>

#include "tessel/base/static_deleter.h"

namespace tessel {
namespace base {
namespace {

// Registration and removal must use the same key. A caller that registers its own listener under
// it on a setting replaces the registry's and cuts that setting off from its groups.
constexpr char kManagerListenerKey[] = "SettingManager";

std::atomic<SettingManager*> setting_manager{nullptr};

}  // namespace

std::vector<std::string> SettingGroupNames(const std::string& name) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    if (end > begin) pieces.push_back(name.substr(begin, end - begin));
    begin = end + 1;
  }
  // "/a/b/c" has the pieces a, b and c; without c the groups are "a" and "a/b".
  if (pieces.size() >= 2) pieces.pop_back();  // the setting's own leaf name
  std::vector<std::string> groups;
  std::string path;
  for (const std::string& piece : pieces) {
    if (!path.empty()) path += '/';
    path += piece;
    groups.push_back(path);
  }
  return groups;
}

void SettingManager::SettingData::Register(SettingBase* setting) {
  absl::MutexLock lock(&lock_);
  const std::string& name = setting->name();
  // This takes out the incoming setting, not the one now holding the name: registering the same
  // setting twice starts afresh, while an earlier namesake stays in its groups and loses only its
  // entry in settings_.
  if (settings_.count(name) != 0) RemoveLocked(setting);
  std::vector<std::string> groups = SettingGroupNames(name);
  for (const std::string& group : groups)
    groups_[group].members.insert(setting);
  settings_[name] = setting;
  setting_groups_[name] = std::move(groups);
  // The setting's data reference keeps this object alive for as long as
  // the listener can be called.
  setting->RegisterListener(kManagerListenerKey, [this](SettingBase* changed) {
    NotifyGroups(changed);
  });
  if (setting->registry_.get() != this) setting->registry_ = this;
}

// The caller holds lock_, which a thread cannot take twice. Each step tolerates a missing entry,
// so a second removal is harmless. The list in setting_groups_ stays, since it depends on the name
// alone and a namesake may still need it to leave its groups.
void SettingManager::SettingData::RemoveLocked(SettingBase* setting) {
  const std::string& name = setting->name();
  auto groups = setting_groups_.find(name);
  if (groups != setting_groups_.end()) {
    for (const std::string& group_name : groups->second) {
      auto group = groups_.find(group_name);
      if (group != groups_.end()) group->second.members.erase(setting);
    }
  }
  auto entry = settings_.find(name);
  if (entry != settings_.end() && entry->second == setting)
    settings_.erase(entry);
  setting->RemoveListener(kManagerListenerKey);
}

void SettingManager::SettingData::Unregister(SettingBase* setting) {
  absl::MutexLock lock(&lock_);
  RemoveLocked(setting);
}

SettingBase* SettingManager::SettingData::Find(const std::string& name) {
  absl::MutexLock lock(&lock_);
  auto entry = settings_.find(name);
  return entry == settings_.end() ? nullptr : entry->second;
}

void SettingManager::SettingData::AddGroupListener(const std::string& group,
                                                   const std::string& key,
                                                   SettingListener callback) {
  absl::MutexLock lock(&lock_);
  // Making the group here lets a listener come before the first member. The name must have the
  // form SettingGroupNames builds, "t/order" without a leading slash, or no setting ever reaches
  // it.
  SettingListenerEntry& entry = groups_[group].listeners[key];
  entry.callback = std::move(callback);
  entry.enabled = true;
}

void SettingManager::SettingData::RemoveGroupListener(const std::string& group,
                                                      const std::string& key) {
  absl::MutexLock lock(&lock_);
  auto found = groups_.find(group);
  if (found != groups_.end()) found->second.listeners.erase(key);
}

std::set<SettingBase*> SettingManager::SettingData::GroupMembers(
    const std::string& group) {
  absl::MutexLock lock(&lock_);
  auto found = groups_.find(group);
  return found == groups_.end() ? std::set<SettingBase*>()
                                : found->second.members;
}

void SettingManager::SettingData::NotifyGroups(SettingBase* setting) {
  // Copied under the lock, called after it: a listener may register or
  // remove settings and listeners.
  std::vector<SettingListener> callbacks;
  {
    absl::MutexLock lock(&lock_);
    auto groups = setting_groups_.find(setting->name());
    if (groups == setting_groups_.end()) return;
    for (const std::string& group_name : groups->second) {
      auto group = groups_.find(group_name);
      if (group == groups_.end()) continue;
      for (const auto& [key, entry] : group->second.listeners) {
        // Calling an empty std::function throws, so it is left out. The list is fixed before the
        // first call: a listener removed by an earlier callback still runs in this round.
        if (entry.enabled && entry.callback)
          callbacks.push_back(entry.callback);
      }
    }
  }
  for (const SettingListener& callback : callbacks) callback(setting);
}

SettingManager::SettingManager() : data_(new SettingData) {}

SettingManager::~SettingManager() { data_.reset(); }

SettingManager* SettingManager::GetInstance() {
  return GetOrCreateSingleton(setting_manager, "SettingManager*",
                              [] { return new SettingManager; });
}

void SettingManager::RegisterSetting(SettingBase* setting) {
  if (setting == nullptr) return;
  GetInstance()->data_->Register(setting);
}

void SettingManager::UnregisterSetting(SettingBase* setting) {
  if (setting == nullptr || !setting->registry_) return;
  // The setting's own reference leads to the data it was entered in, even after the manager was
  // deleted at exit, and a removal never makes a new manager.
  setting->registry_->Unregister(setting);
}

SettingBase* SettingManager::FindSetting(const std::string& name) {
  return data_->Find(name);
}

void SettingManager::RegisterGroupListener(const std::string& group,
                                           const std::string& key,
                                           SettingListener callback) {
  data_->AddGroupListener(group, key, std::move(callback));
}

void SettingManager::RemoveGroupListener(const std::string& group,
                                         const std::string& key) {
  data_->RemoveGroupListener(group, key);
}

std::set<SettingBase*> SettingManager::GetGroupMembers(
    const std::string& group) {
  return data_->GroupMembers(group);
}

SettingBase::SettingBase(std::string name, std::string documentation)
    : name_(std::move(name)), documentation_(std::move(documentation)) {
  // The derived part does not exist yet, so registration must use only base members and call no
  // virtual function.
  SettingManager::RegisterSetting(this);
}

SettingBase::~SettingBase() {
  SettingManager::UnregisterSetting(this);
  // Comes after Unregister has released the lock, as this may be the last reference to the data
  // that holds the mutex.
  registry_.reset();
}

void SettingBase::RegisterListener(const std::string& key,
                                   SettingListener callback) {
  SettingListenerEntry& entry = listeners_[key];
  entry.callback = std::move(callback);
  entry.enabled = true;
}

void SettingBase::RemoveListener(const std::string& key) {
  listeners_.erase(key);
}

void SettingBase::NotifyListeners() {
  // Walks the live map, not a copy as NotifyGroups does, so a callback must not erase the entry
  // being called.
  for (auto& [key, entry] : listeners_) {
    if (entry.enabled && entry.callback) entry.callback(this);
  }
}

Setting<bool>::Setting(std::string name, std::string documentation,
                       bool initial)
    : SettingBase(std::move(name), std::move(documentation)), value_(initial) {
  type_descriptor_ = "bool";
}

std::string Setting<bool>::ValueToText() const {
  return value_ ? "true" : "false";
}

bool Setting<bool>::ValueFromText(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word)) return false;
  if (word == "true") {
    value_ = true;
  } else if (word == "false") {
    value_ = false;
  } else {
    return false;
  }
  NotifyListeners();
  return true;
}

Setting<double>::Setting(std::string name, std::string documentation,
                         double initial)
    : SettingBase(std::move(name), std::move(documentation)), value_(initial) {}

std::string Setting<double>::ValueToText() const {
  std::ostringstream out;
  out.precision(12);
  out << value_;
  return out.str();
}

bool Setting<double>::ValueFromText(const std::string& text) {
  std::istringstream in(text);
  // A failed extraction may write zero to its target, so a local takes it and value_ keeps its old
  // number.
  double value;
  if (!(in >> value)) return false;
  value_ = value;
  NotifyListeners();
  return true;
}

}  // namespace base
}  // namespace tessel
