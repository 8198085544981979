#include "observe/status_page.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "utils/markup.hpp"

namespace qivo::observe {

namespace {

// "2026-12-15 23:10:05 UTC"; "—" for never.
std::string moment(const std::optional<WallClock::time_point>& when) {
  if (!when) return "\u2014";
  // fmt's gmtime is the system's thread-safe one on every platform.
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(WallClock::to_time_t(*when)));
}

// Sixty bars, one per minute, the current minute on the right; the tallest fills the height.
std::string chart(const std::array<std::uint64_t, 60>& perMinute) {
  constexpr int kBar = 4;
  constexpr int kHeight = 40;
  const std::uint64_t most =
      std::max<std::uint64_t>(1, *std::max_element(perMinute.begin(), perMinute.end()));
  std::uint64_t total = 0;
  std::string bars;
  for (std::size_t i = 0; i < perMinute.size(); ++i) {
    total += perMinute[i];
    if (perMinute[i] == 0) continue;
    const auto height =
        std::max<std::uint64_t>(1, perMinute[i] * kHeight / most);  // a lone event stays visible
    bars += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}"><title>{}</title></rect>)",
                        i * kBar, kHeight - height, kBar - 1, height, perMinute[i]);
  }
  return fmt::format(
      R"(<svg class="chart" width="{}" height="{}" viewBox="0 0 {} {}" role="img" )"
      R"(aria-label="{} eventos en la ultima hora"><line x1="0" y1="{}" x2="{}" y2="{}"/>{}</svg>)",
      perMinute.size() * kBar, kHeight, perMinute.size() * kBar, kHeight, total, kHeight - 0.5,
      perMinute.size() * kBar, kHeight - 0.5, bars);
}

std::string heldCell(const LocationSnapshot& location) {
  if (!location.running) {
    return R"(<div class="held-error"><b>Ubicacion</b> no iniciada: ver el log de errores</div>)";
  }
  std::string cell;
  for (const Direction direction : kDirections) {
    const auto& held = location.Of(direction).held;
    if (!held) continue;
    cell += fmt::format(R"(<div class="held-error"><b>{} #{}</b> {}</div>)",
                        DirectionName(direction), held->id, utils::EscapeMarkup(held->error));
  }
  for (const auto* mysql : {&location.mysqlError, &location.mysqlConnections}) {
    if (*mysql) {
      cell += fmt::format(R"(<div class="held-error"><b>MySQL</b> {}</div>)",
                          utils::EscapeMarkup(**mysql));
    }
  }
  // What makes a location fail without an event to blame.
  for (const Direction direction : kDirections) {
    if (const auto& since = location.Of(direction).failingSince) {
      cell += fmt::format(R"(<div class="held-error"><b>{}</b> la pasada falla desde {}</div>)",
                          DirectionName(direction), moment(since));
    }
  }
  if (location.centralSilentSince) {
    cell += fmt::format(R"(<div class="held-error"><b>TRELVOS</b> sin respuesta desde {}</div>)",
                        moment(location.centralSilentSince));
  }
  return cell;
}

// The DBF tables the location mended by itself, if any: how many and the last one.
std::string dbfMends(const LocationSnapshot& location) {
  if (location.dbfJournalsRecovered == 0 && location.dbfIndexesRebuilt == 0) return {};
  return fmt::format(
      R"(<div class="dbf-mends"><b>Tablas DBF reparadas</b> {} cambios interrumpidos )"
      R"(recuperados, {} indices reconstruidos; el ultimo {}: {}</div>)",
      location.dbfJournalsRecovered, location.dbfIndexesRebuilt, moment(location.lastDbfMendAt),
      utils::EscapeMarkup(location.lastDbfMend));
}

std::string row(const LocationSnapshot& location, std::size_t n) {
  const std::string_view state = StateName(location.State());
  return fmt::format(
      "<tr id=\"location-{}\" class=\"{}\"><td class=\"name\">{}<br><small>{}</small></td>"
      "<td class=\"state\">{}</td><td class=\"queue\">{}</td>"
      "<td class=\"success\">local: {}<br>remote: {}</td><td class=\"errors\">{}</td>"
      "<td>{}</td></tr>\n",
      n, state, utils::EscapeMarkup(location.name), utils::EscapeMarkup(location.maskedApiKey),
      state, location.queueDepth ? std::to_string(*location.queueDepth) : "?",
      moment(location.Of(Direction::kLocal).lastSuccess),
      moment(location.Of(Direction::kRemote).lastSuccess), heldCell(location) + dbfMends(location),
      chart(location.appliedPerMinute));
}

}  // namespace

std::string RenderStatusPage(const std::vector<LocationSnapshot>& locations, int refreshSeconds) {
  std::string rows;
  for (std::size_t i = 0; i < locations.size(); ++i) rows += row(locations[i], i + 1);
  if (locations.empty()) rows = "<tr><td colspan=\"6\">Sin ubicaciones</td></tr>\n";
  return fmt::format(
      R"(<!DOCTYPE html>
<html lang="es"><head><meta charset="utf-8"><meta http-equiv="refresh" content="{}">
<title>Qivo Sync: estado</title>
<style>
body{{font-family:sans-serif;margin:1em;color:#222}}
table{{border-collapse:collapse}} td,th{{border:1px solid #ccc;padding:4px 8px;vertical-align:top}}
th{{background:#eee}} .state{{font-weight:bold}}
tr.flowing .state{{color:#187a2e}} tr.held .state{{color:#b00}} tr.failing .state{{color:#c60}}
tr.not_running .state{{color:#b00}}
.held-error{{max-width:36em;font-family:monospace;white-space:pre-wrap}}
.dbf-mends{{max-width:36em;color:#555}}
svg.chart rect{{fill:#3a6ea5}} svg.chart line{{stroke:#999;stroke-width:1}}
</style></head>
<body><h1>Qivo Sync</h1><p>Actualizado: {}</p>
<table><thead><tr><th>Ubicacion</th><th>Estado</th><th>En cola</th><th>Ultimo exito</th>
<th>Error que detiene</th><th>Eventos por minuto (ultima hora)</th></tr></thead><tbody>
{}</tbody></table></body></html>
)",
      refreshSeconds, moment(WallClock::now()), rows);
}

}  // namespace qivo::observe
