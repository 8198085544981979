/*
 * Renders location snapshots and process figures as one Prometheus text page. RenderMetrics writes
 * one family after another into a single PrometheusText: the family's name, help and type first,
 * then its samples for the locations. perStream and perLocation carry the loops, and small lambdas
 * pick the figure out of the snapshot. The values come from the arguments, and ages are measured
 * up to each snapshot's `taken`, so rendering later does not change them.
 */
#include "observe/metrics_text.hpp"

#include <functional>

#include "observe/prometheus_text.hpp"

namespace qivo::observe {
namespace {

Labels locationLabels(const LocationSnapshot& location) { return {{"location", location.name}}; }

Labels streamLabels(const LocationSnapshot& location, Direction direction) {
  return {{"location", location.name}, {"direction", std::string(DirectionName(direction))}};
}

// Keeps the fraction: 1500 milliseconds after the epoch gives 1.5.
double secondsSinceEpoch(WallClock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// One family with a sample per location and stream.
void perStream(
    PrometheusText& out, const std::vector<LocationSnapshot>& locations, const char* name,
    const char* help, const char* type,
    const std::function<double(const LocationSnapshot&, const DirectionSnapshot&)>& value) {
  // The header goes out once, before the loops, because the text format wants a family's samples
  // together under it.
  out.Family(name, help, type);
  for (const LocationSnapshot& location : locations) {
    for (const Direction direction : kDirections) {
      // Every location gives two samples here, even one that does not run; `value` has no way to
      // leave one out, so absent figures have to be given as 0.
      out.Sample(name, streamLabels(location, direction), value(location, location.Of(direction)));
    }
  }
}

// One family with a sample per location; a location for which `value` has none is left out.
void perLocation(PrometheusText& out, const std::vector<LocationSnapshot>& locations,
                 const char* name, const char* help, const char* type,
                 const std::function<std::optional<double>(const LocationSnapshot&)>& value) {
  out.Family(name, help, type);
  for (const LocationSnapshot& location : locations) {
    // An empty optional means unknown and writes no sample, which a scrape can tell from a real 0.
    // The family header is written even if no location has a figure.
    if (const auto figure = value(location)) out.Sample(name, locationLabels(location), *figure);
  }
}

}  // namespace

std::string RenderMetrics(const std::vector<LocationSnapshot>& locations,
                          const ProcessFigures& process) {
  PrometheusText out;
  using D = const DirectionSnapshot&;
  using L = const LocationSnapshot&;
  perStream(out, locations, "qivosync_events_received_total",
            "Events received: accepted by the intake (local) or read from the central service "
            "(remote).",
            "counter", [](L, D d) { return static_cast<double>(d.received); });
  perStream(out, locations, "qivosync_events_applied_total", "Events applied.", "counter",
            [](L, D d) { return static_cast<double>(d.applied); });
  perStream(out, locations, "qivosync_events_failed_total",
            "Events that failed and came to hold their stream, each counted once.", "counter",
            [](L, D d) { return static_cast<double>(d.failed); });
  perStream(out, locations, "qivosync_events_skipped_total",
            "Held events an operator skipped: the stream went on without applying them.", "counter",
            [](L, D d) { return static_cast<double>(d.skipped); });
  // This lambda returns a plain double, which becomes a filled optional, so every location gets a
  // sample.
  perLocation(out, locations, "qivosync_events_sent_total",
              "Local events forwarded to the central service.", "counter",
              [](L l) { return static_cast<double>(l.sent); });
  perLocation(out, locations, "qivosync_queue_depth", "Local events not yet applied.", "gauge",
              [](L l) -> std::optional<double> {
                // MySQL did not answer: the depth is unknown, and a 0 would look like an empty
                // queue.
                if (!l.queueDepth) return std::nullopt;
                return static_cast<double>(*l.queueDepth);
              });
  perLocation(out, locations, "qivosync_queue_oldest_age_seconds",
              "Seconds since the oldest local event not yet applied was queued (0 when none).",
              "gauge", [](L l) -> std::optional<double> {
                // The age follows the depth: with an unknown depth there is no sample, and with a
                // known depth but no arrival time it is 0. An event queued 45 seconds before
                // `taken` gives 45.
                if (!l.queueDepth) return std::nullopt;
                return l.oldestQueuedAt ? SecondsBetween(*l.oldestQueuedAt, l.taken) : 0.0;
              });
  // A double holds ids exactly up to 2^53; larger ones may be rounded.
  perStream(out, locations, "qivosync_held_event_id",
            "Id of the event that holds the stream (0 when none).", "gauge",
            [](L, D d) { return d.held ? static_cast<double>(d.held->id) : 0.0; });
  perStream(out, locations, "qivosync_held_event_age_seconds",
            "Seconds since the event that holds the stream first failed (0 when none).", "gauge",
            [](L l, D d) {
              // This 0 also stands for a held event whose first failure time is unknown, so
              // qivosync_held_event_id is the one that tells whether the stream is held.
              return d.held && d.held->since ? SecondsBetween(*d.held->since, l.taken) : 0.0;
            });
  perStream(out, locations, "qivosync_last_success_timestamp_seconds",
            "When the stream last applied an event, in seconds since the epoch (0 when never).",
            "gauge",
            [](L, D d) { return d.lastSuccess ? secondsSinceEpoch(*d.lastSuccess) : 0.0; });
  perLocation(out, locations, "qivosync_dbf_journal_recoveries_total",
              "DBF tables made whole from the journal of a change a writer cut short (completed "
              "or dropped).",
              "counter", [](L l) { return static_cast<double>(l.dbfJournalsRecovered); });
  perLocation(out, locations, "qivosync_dbf_index_rebuilds_total",
              "Structural indexes of DBF tables rebuilt because they did not match their records.",
              "counter", [](L l) { return static_cast<double>(l.dbfIndexesRebuilt); });
  perLocation(out, locations, "qivosync_plugin_calls_total", "Calls made to the plugin.", "counter",
              [](L l) { return static_cast<double>(l.pluginCalls); });
  perLocation(out, locations, "qivosync_plugin_failures_total",
              "Plugin calls that got no answer (the plugin died, hung or could not be started).",
              "counter", [](L l) { return static_cast<double>(l.pluginFailures); });
  perLocation(out, locations, "qivosync_plugin_restarts_total", "Restarts of the plugin.",
              "counter", [](L l) { return static_cast<double>(l.pluginRestarts); });

  // The pointer to member chooses which HistogramSnapshot to read, so one lambda serves both the
  // MySQL and the DBF families.
  const auto histogram = [&](const char* name, const char* help,
                             HistogramSnapshot LocationSnapshot::*member) {
    out.Family(name, help, "histogram");
    for (const LocationSnapshot& location : locations) {
      out.Histogram(name, locationLabels(location), location.*member);
    }
  };
  histogram("qivosync_mysql_statement_duration_seconds", "Time MySQL statements took.",
            &LocationSnapshot::mysqlStatements);
  histogram("qivosync_dbf_statement_duration_seconds", "Time DBF statements took.",
            &LocationSnapshot::dbfStatements);

  // An absent process figure leaves out its whole family, header included, unlike in perLocation.
  if (process.residentBytes) {
    out.Family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
    out.Sample("process_resident_memory_bytes", {}, static_cast<double>(*process.residentBytes));
  }
  if (process.openDescriptors) {
    out.Family("process_open_fds", "Number of open file descriptors.", "gauge");
    out.Sample("process_open_fds", {}, static_cast<double>(*process.openDescriptors));
  }
  out.Family("qivosync_console_lines_dropped_total",
             "Console lines dropped because the console did not read them in time.", "counter");
  // This figure is not optional, so the family always has its one sample, even at 0. The label set
  // is empty because the count belongs to the process and not to a location.
  out.Sample("qivosync_console_lines_dropped_total", {},
             static_cast<double>(process.consoleLinesDropped));
  return out.text();
}

}  // namespace qivo::observe
