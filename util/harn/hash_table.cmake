# The insert-only hash map with lock-free lookups.
add_library(harn_lockfree_hashtable STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lockfree_hashtable_internal.cc)
target_link_libraries(harn_lockfree_hashtable PUBLIC
  base_logging absl::hash absl::synchronization)

add_unit_test(harn_lockfree_hashtable_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lockfree_hashtable_test.cc
  DEPS harn_lockfree_hashtable
  TSAN)
