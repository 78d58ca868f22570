# Histogram layouts, the statistics aggregator and its schema.
add_proto_library(metricsrecorder_statistics_proto
  PROTOS statistics.proto
  DEPS aggregation_proto)

add_library(metricsrecorder_statistics STATIC
  histogram.cc
  statistics_aggregator.cc)
target_link_libraries(metricsrecorder_statistics PUBLIC
  metricsrecorder_statistics_proto
  sumora_aggregation
  base_logging
  absl::flat_hash_map
  absl::status
  absl::statusor
  absl::strings)
target_compile_options(metricsrecorder_statistics PRIVATE -ffp-contract=off)

add_unit_test(metricsrecorder_statistics_test
  SOURCES histogram_test.cc statistics_aggregator_test.cc
  DEPS metricsrecorder_statistics)
