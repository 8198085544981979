/*
 * Builds the status page as one HTML string from location snapshots and keeps no state between
 * calls. RenderStatusPage turns each snapshot into a table row; row calls heldCell, dbfMends and
 * chart for the wider cells, and heldCell calls heldBlock for an event that stops a stream. Ages
 * are measured against the snapshot's own `taken`, so they fit the data beside them, while the
 * page header carries the time of rendering. Names, keys and error texts pass through
 * utils::EscapeMarkup before they enter the markup. The retry and skip forms depend on the script
 * appended after the table.
 */
#include "observe/status_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "platform/local_time.hpp"
#include "utils/markup.hpp"

namespace qivo::observe {

namespace {

// The Spanish word shown to the reader; the action routes take DirectionName instead, so changing
// a word here does not change a URL.
std::string_view streamWord(Direction direction) {
  return direction == Direction::kLocal ? "local" : "remoto";
}

// "2026-12-15 17:10:05 -06:00" in the agent's time zone; "—" for never.
std::string moment(const std::optional<WallClock::time_point>& when) {
  if (!when) return "\u2014";
  const platform::LocalTime local =
      platform::ToLocal(std::chrono::time_point_cast<platform::SystemTime::duration>(*when));
  // The sign is printed separately, so the minutes are taken from the absolute offset: -19800 s
  // gives 330, printed as "-05:30". With a negative value the remainder would carry a second minus
  // sign.
  const int offset = std::abs(local.utcOffsetSeconds) / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", local.year, local.month,
                     local.day, local.hour, local.minute, local.second,
                     local.utcOffsetSeconds < 0 ? '-' : '+', offset / 60, offset % 60);
}

// "3 min 12 s", "2 h 5 min", "4 d 3 h": the two largest units.
std::string duration(double seconds) {
  // A negative span, as from a clock set back, counts as 0, and fractions are cut off: 192.9
  // becomes 192, shown as "3 min 12 s".
  auto whole = static_cast<std::int64_t>(std::max(0.0, seconds));
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {} s", whole / 60, whole % 60);
  // % and / bind equally from left to right: 7500 s gives 2 h, then 7500 % 3600 = 300 and 300 / 60
  // = 5 min.
  if (whole < 86400) return fmt::format("{} h {} min", whole / 3600, whole % 3600 / 60);
  return fmt::format("{} d {} h", whole / 86400, whole % 86400 / 3600);
}

// "2026-12-15 17:10:05 -06:00 (hace 3 min 12 s)".
std::string momentAgo(const std::optional<WallClock::time_point>& when, WallClock::time_point now) {
  // Without a time there is no age to add, so the dash stands alone.
  if (!when) return moment(when);
  return fmt::format("{} (hace {})", moment(when), duration(SecondsBetween(*when, now)));
}

// Sixty bars, one per minute, the current minute on the right; the tallest fills the height.
// The scale: the busiest minute's count at the top, 0 at the base, and the hour along the bottom.
std::string chart(const std::array<std::uint64_t, 60>& perMinute) {
  // In SVG units: sixty bars of 4 make a plot 240 wide and 40 high, and with the margins the image
  // measures 274 by 54.
  constexpr int kBar = 4;
  constexpr int kHeight = 40;
  constexpr int kLeft = 34;    // room for the scale's numbers
  constexpr int kBottom = 14;  // room for the time axis
  const int width = static_cast<int>(perMinute.size()) * kBar;
  // The floor of 1 keeps the divisor below from being zero; in an hour without events the scale
  // reads "1/min" and no bar is drawn.
  const std::uint64_t most =
      std::max<std::uint64_t>(1, *std::max_element(perMinute.begin(), perMinute.end()));
  std::uint64_t total = 0;
  std::string bars;
  for (std::size_t i = 0; i < perMinute.size(); ++i) {
    total += perMinute[i];
    // An empty minute leaves a gap: x comes from the index, so the later bars keep their places.
    if (perMinute[i] == 0) continue;
    // Integer scaling: with a busiest minute of 200, a count of 50 gives 50 * 40 / 200 = 10, while
    // a count of 3 gives 0 and is raised to 1.
    const auto height =
        std::max<std::uint64_t>(1, perMinute[i] * kHeight / most);  // a lone event stays visible
    // SVG's y grows downwards, so a bar of height 10 starts at y = 30 to stand on the base. The
    // width of 3 in a step of 4 separates neighbours, and <title> shows the count as a tooltip.
    bars += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}"><title>{}</title></rect>)",
                        i * kBar, kHeight - height, kBar - 1, height, perMinute[i]);
  }
  // The numbers sit at x = -3, left of the plot, and end there, so longer counts grow into the
  // left margin. The hour labels share the line y = 52, at x = 0, 120 and 240.
  const std::string scale =
      fmt::format(R"(<text class="scale" x="-3" y="8" text-anchor="end">{}/min</text>)"
                  R"(<text class="scale" x="-3" y="{}" text-anchor="end">0</text>)"
                  R"(<line class="axis" x1="0" y1="0" x2="0" y2="{}"/>)"
                  R"(<text class="scale" x="0" y="{}">-60 min</text>)"
                  R"(<text class="scale" x="{}" y="{}" text-anchor="middle">-30</text>)"
                  R"(<text class="scale" x="{}" y="{}" text-anchor="end">ahora</text>)",
                  most, kHeight, kHeight, kHeight + kBottom - 2, width / 2, kHeight + kBottom - 2,
                  width, kHeight + kBottom - 2);
  // The viewBox starts at -34, which lets the bars count x from 0 and still leaves the scale
  // visible. The base line lies at 39.5 so that its stroke of 1 fills one whole row instead of
  // straddling two.
  return fmt::format(
      R"(<svg class="chart" width="{}" height="{}" viewBox="{} 0 {} {}" role="img" )"
      R"(aria-label="{} eventos en la ultima hora"><line x1="0" y1="{}" x2="{}" y2="{}"/>{}{}</svg>)",
      width + kLeft, kHeight + kBottom, -kLeft, width + kLeft, kHeight + kBottom, total,
      kHeight - 0.5, width, kHeight - 0.5, scale, bars);
}

// What to do about a held event, with the two actions as forms; the page's script posts them as
// JSON and shows the answer's `msg` in the block's <output>.
std::string heldBlock(const LocationSnapshot& location, Direction direction,
                      const HeldEvent& held) {
  // The common part of both form addresses; "/retry" or "/skip" is added in the markup below.
  const std::string route =
      fmt::format("/dovrel/v1/locations/{}/held/{}/{}", utils::EscapeMarkup(location.actionKey),
                  DirectionName(direction), held.id);
  // Skipping costs something different in each direction, so the same words serve the explanation
  // and the confirmation question. They are placed inside a double-quoted attribute and must stay
  // free of double quotes.
  const std::string_view skipCost =
      direction == Direction::kLocal
          ? "no se aplica en la base de datos de esta sede, pero se envia a TRELVOS y las demas "
            "sedes lo reciben"
          : "no se aplica en esta sede (ni en MySQL ni en las tablas DBF) y no se vuelve a pedir";
  // The script looks for <output> in the form's parent element, so both forms and the <output>
  // have to remain direct children of this div. The placeholders are filled by position: a change
  // in the text's order needs the same change in the arguments.
  return fmt::format(
      R"(<div class="held"><b>Evento {} #{} detenido desde {}</b>)"
      R"(<div class="held-error">{}</div>)"
      R"(<p class="next-step">Siguiente paso: corrija la causa que dice el error (una tabla o )"
      R"(columna que falta en esta sede, un valor que su esquema no acepta) y pulse )"
      R"(<b>Reintentar</b>. Si el evento no podra aplicarse nunca aqui, <b>Omitir</b> deja )"
      R"(seguir a los que esperan detras; el evento omitido {}.</p>)"
      R"(<form class="held-action" method="post" action="{}/retry">)"
      R"(<button type="submit">Reintentar</button></form> )"
      R"(<form class="held-action" method="post" action="{}/skip" )"
      R"(data-confirm="Omitir el evento {} #{}: {}. Continuar?">)"
      R"(<button type="submit">Omitir</button></form> <output></output></div>)",
      streamWord(direction), held.id, momentAgo(held.since, location.taken),
      utils::EscapeMarkup(held.error), skipCost, route, route, streamWord(direction), held.id,
      skipCost);
}

// Collects whatever holds the location up, most actionable first: held events, MySQL, failing
// passes, the silent central service, then skipped events. Several may appear together; with none
// the result is empty.
std::string heldCell(const LocationSnapshot& location) {
  // A location that is not running shows this message alone; the other fields are not looked at.
  if (!location.running) {
    return R"(<div class="held-error"><b>Ubicacion</b> no iniciada: ver el log de errores</div>)";
  }
  std::string cell;
  for (const Direction direction : kDirections) {
    if (const auto& held = location.Of(direction).held) {
      cell += heldBlock(location, direction, *held);
    }
  }
  // The list holds pointers to the two optionals, so `*mysql` tests for a message and `**mysql` is
  // its text.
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
                          streamWord(direction), momentAgo(since, location.taken));
    }
  }
  if (location.centralSilentSince) {
    cell += fmt::format(R"(<div class="held-error"><b>TRELVOS</b> sin respuesta desde {}</div>)",
                        momentAgo(location.centralSilentSince, location.taken));
  }
  // The last event an operator skipped, so that whoever looks next knows the site lacks it.
  for (const Direction direction : kDirections) {
    if (const auto& skipped = location.Of(direction).lastSkipped) {
      cell += fmt::format(
          R"(<div class="skipped"><b>Omitido</b> el evento {} #{} el {}; lo detenia: {}</div>)",
          streamWord(direction), skipped->id, momentAgo(skipped->since, location.taken),
          utils::EscapeMarkup(skipped->error));
    }
  }
  return cell;
}

// The DBF tables the location mended by itself, if any: how many and the last one.
std::string dbfMends(const LocationSnapshot& location) {
  // One nonzero counter is enough to show the block, so the other may read 0 in it.
  if (location.dbfJournalsRecovered == 0 && location.dbfIndexesRebuilt == 0) return {};
  return fmt::format(
      R"(<div class="dbf-mends"><b>Tablas DBF reparadas</b> {} cambios interrumpidos )"
      R"(recuperados, {} indices reconstruidos; el ultimo {}: {}</div>)",
      location.dbfJournalsRecovered, location.dbfIndexesRebuilt, moment(location.lastDbfMendAt),
      utils::EscapeMarkup(location.lastDbfMend));
}

// `n` becomes the row's id and `state.name` its class, which the style rules such as `tr.flowing`
// match to pick the colour. The six cells must keep the number and order of the header's columns.
std::string row(const LocationSnapshot& location, std::size_t n) {
  const StateWords state = WordsOf(location.State());
  // An unknown queue depth shows "?", distinct from a known depth of 0.
  return fmt::format(
      "<tr id=\"location-{}\" class=\"{}\"><td class=\"name\">{}<br><small>{}</small></td>"
      "<td class=\"state\">{}</td><td class=\"queue\">{}</td>"
      "<td class=\"success\">local: {}<br>remoto: {}</td><td class=\"errors\">{}</td>"
      "<td>{}</td></tr>\n",
      n, state.name, utils::EscapeMarkup(location.name), utils::EscapeMarkup(location.maskedApiKey),
      state.spanish, location.queueDepth ? std::to_string(*location.queueDepth) : "?",
      moment(location.Of(Direction::kLocal).lastSuccess),
      moment(location.Of(Direction::kRemote).lastSuccess), heldCell(location) + dbfMends(location),
      chart(location.appliedPerMinute));
}

// Posts a held event's form as JSON (what the administration routes take) and shows the answer;
// the page reloads a little later with the stream's new state.
constexpr std::string_view kActionScript = R"(<script>
document.addEventListener("submit", async (event) => {
  const form = event.target;
  if (!form.classList.contains("held-action")) return;
  event.preventDefault();
  if (form.dataset.confirm && !window.confirm(form.dataset.confirm)) return;
  const output = form.parentElement.querySelector("output");
  output.textContent = "Enviando...";
  try {
    const reply = await fetch(form.action, {method: "POST",
      headers: {"Content-Type": "application/json"}, body: "{}"});
    const answer = await reply.json();
    output.textContent = answer.msg;
  } catch (error) {
    output.textContent = "El agente no respondio: " + error;
  }
  setTimeout(() => window.location.reload(), 4000);
});
</script>)";

}  // namespace

std::string RenderStatusPage(const std::vector<LocationSnapshot>& locations, int refreshSeconds) {
  std::string rows;
  // Rows are numbered from 1 in the order of `locations`, so a row's id follows its position, not
  // its name.
  for (std::size_t i = 0; i < locations.size(); ++i) rows += row(locations[i], i + 1);
  // The single cell spans all six columns; a column added to the table changes this number too.
  if (locations.empty()) rows = "<tr><td colspan=\"6\">Sin ubicaciones</td></tr>\n";
  // This text is a format string, so the braces of the CSS are doubled. The script goes in as an
  // argument, which fmt does not parse, and keeps its single braces.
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
.held,.skipped,.next-step{{max-width:40em}} .next-step{{margin:4px 0}}
.held-error{{max-width:40em;font-family:monospace;white-space:pre-wrap}}
.held-action{{display:inline}} .skipped{{color:#555;margin-top:4px}}
.dbf-mends{{max-width:36em;color:#555}}
svg.chart rect{{fill:#3a6ea5}} svg.chart line{{stroke:#999;stroke-width:1}}
svg.chart text.scale{{font-size:9px;fill:#555}}
</style></head>
<body><h1>Qivo Sync</h1><p>Actualizado: {}</p>
<table><thead><tr><th>Ubicacion</th><th>Estado</th><th>En cola</th><th>Ultimo exito</th>
<th>Que la detiene y que hacer</th><th>Eventos aplicados por minuto (ultima hora)</th></tr></thead><tbody>
{}</tbody></table>
{}</body></html>
)",
      refreshSeconds, moment(WallClock::now()), rows, kActionScript);
}

}  // namespace qivo::observe
