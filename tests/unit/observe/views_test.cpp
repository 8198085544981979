/*
 * Builds LocationSnapshot values by hand and checks what three views make of them: the health
 * report's JSON, the HTML status page and the metrics text. The snapshots carry their own time, so
 * the expected ages and local times don't depend on when the tests run. Each test starts from a
 * location without problems and changes only the fields its case needs.
 */
#include <gtest/gtest.h>

#include "observe/health_report.hpp"
#include "observe/metrics_text.hpp"
#include "observe/status_page.hpp"
#include "support/time_zone.hpp"

namespace qivo::observe {
namespace {

using namespace std::chrono_literals;

// 490000 hours after the epoch is 2025-11-24 16:00 UTC, or 10:00 in the CST6 zone the page test
// sets. The clock times expected there are counted back from it: 90 s earlier is 09:58:30.
const WallClock::time_point kNow = WallClock::time_point(std::chrono::hours(490000));

// The baseline without any problem. A queue depth of 0 is a known, empty queue, which differs from
// a depth that is not set.
LocationSnapshot flowing(const std::string& name) {
  LocationSnapshot location;
  location.name = name;
  location.maskedApiKey = "demo\u2026";
  location.taken = kNow;
  location.queueDepth = 0;
  return location;
}

// Builds on flowing() and puts event 17 on hold in one direction since age before kNow. The
// message contains '<', '>', '&' and quotes so that the page test can check its escaping.
LocationSnapshot heldFor(std::chrono::seconds age, Direction direction = Direction::kLocal) {
  LocationSnapshot location = flowing("held");
  location.directions[static_cast<std::size_t>(direction)].held =
      HeldEvent{17, kNow - age, "MYSQL: <tabla> & \"x\" eventID: 17"};
  return location;
}

TEST(Health, AnswersUnhealthyOnlyForProblemsOlderThanTheThreshold) {
  LocationSnapshot mysqlDown = flowing("down");
  mysqlDown.mysqlError = "Can't connect";
  // The depth is left unset along with the error, so the report also has to cope with a location
  // whose queue size is unknown.
  mysqlDown.queueDepth.reset();
  LocationSnapshot silentLong = flowing("silent");
  silentLong.centralSilentSince = kNow - 700s;
  LocationSnapshot silentShort = flowing("silent");
  silentShort.centralSilentSince = kNow - 30s;
  LocationSnapshot unknownSince = heldFor(0s);
  // heldFor filled the local direction, so index 0 must be kLocal; otherwise this would reach into
  // an empty optional. A hold without a start time is expected to count as a long one.
  unknownSince.directions[0].held->since.reset();

  struct Case {
    const char* what;
    std::vector<LocationSnapshot> locations;
    bool healthy;
    std::vector<std::string> reasons;   // "location/reason"
    std::vector<std::string> warnings;  // "location/reason"
    std::string msg;
  };
  const std::string allFlow = "Todas las ubicaciones sincronizan";
  const std::string someHeld = "Hay eventos detenidos";
  const std::string someStop = "Hay ubicaciones que no sincronizan";
  // With a threshold of 600 s, 599 s gives a warning and 601 s a reason; exactly 600 s is not
  // pinned down. A hold warns while it is short, but a short silence of central isn't mentioned at
  // all. A MySQL error has no grace period. One location can appear in both lists, once for each
  // direction.
  const Case cases[] = {
      {"none", {}, true, {}, {}, allFlow},
      {"flowing", {flowing("a"), flowing("b")}, true, {}, {}, allFlow},
      {"held briefly", {heldFor(599s)}, true, {}, {"held/held"}, someHeld},
      {"held long", {flowing("a"), heldFor(601s)}, false, {"held/held"}, {}, someStop},
      {"held long and briefly",
       {heldFor(601s), heldFor(5s, Direction::kRemote)},
       false,
       {"held/held"},
       {"held/held"},
       someStop},
      {"remote held long",
       {heldFor(3600s, Direction::kRemote)},
       false,
       {"held/held"},
       {},
       someStop},
      {"held since unknown", {unknownSince}, false, {"held/held"}, {}, someStop},
      {"mysql down at once", {mysqlDown}, false, {"down/mysql"}, {}, someStop},
      {"central silent long", {silentLong}, false, {"silent/central"}, {}, someStop},
      {"central silent briefly", {silentShort}, true, {}, {}, allFlow},
  };
  // Reduces each item to "location/reason" in list order, so the table can state its expectations
  // briefly; the other fields are checked after the loop.
  const auto names = [](const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
      out.push_back(item["location"].get<std::string>() + "/" + item["reason"].get<std::string>());
    }
    return out;
  };
  for (const Case& c : cases) {
    const HealthReport report = AssessHealth(c.locations, 600s);
    EXPECT_EQ(report.healthy, c.healthy) << c.what;
    EXPECT_EQ(names(report.body["reasons"]), c.reasons) << c.what;
    EXPECT_EQ(names(report.body["warnings"]), c.warnings) << c.what;
    EXPECT_EQ(report.body["msg"], c.msg) << c.what;
    EXPECT_EQ(report.body["locations"].size(), c.locations.size()) << c.what;
  }
  // Plain auto copies the element out of a temporary report; a reference would dangle once this
  // statement ends.
  const auto brief = AssessHealth({heldFor(30s)}, 600s).body["warnings"][0];
  // Compares the whole object, so a field added to the report's items has to be added here too.
  EXPECT_EQ(brief,
            nlohmann::json::parse(
                R"({"location":"held","reason":"held","direction":"local","id":17,"seconds":30})"));
  const auto held = AssessHealth({heldFor(601s)}, 600s).body["reasons"][0];
  EXPECT_EQ(held["direction"], "local");
  EXPECT_EQ(held["id"], 17);
  EXPECT_EQ(held["seconds"], 601);
}

TEST(StatusPage, ShowsARowPerLocationWithItsStateEscapedErrorsAndChart) {
  LocationSnapshot busy = flowing("norte");
  // The last slot is the current minute and the first is the oldest of the hour.
  busy.appliedPerMinute.back() = 12;
  busy.appliedPerMinute[0] = 3;
  LocationSnapshot failing = flowing("sur");
  // Index 1 is the remote direction, which the page is expected to call "remoto" below.
  failing.directions[1].failingSince = kNow - 5s;
  failing.directions[0].lastSkipped = HeldEvent{9, kNow - 3700s, "La tabla 'x' no esta"};
  LocationSnapshot held = heldFor(90s);
  // The retry and skip addresses are built from this key, while the masked key is what the page
  // displays.
  held.actionKey = "demo-sucursal-norte";
  // Set before rendering, because the page writes its times in the process's local zone.
  testing::TimeZone zone("CST6");  // six hours west of UTC, no summer time
  // Row ids follow the order of this list, counted from 1, so held becomes location-2. The 7 is
  // the refresh interval in seconds.
  const std::string page = RenderStatusPage({busy, held, failing}, 7);

  EXPECT_NE(page.find(R"(<meta http-equiv="refresh" content="7">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<tr id="location-1" class="flowing">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<tr id="location-2" class="held">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<tr id="location-3" class="failing">)"), std::string::npos);
  EXPECT_NE(page.find("MYSQL: &lt;tabla&gt; &amp; &#34;x&#34; eventID: 17"), std::string::npos);
  // Finding the escaped form isn't enough: the raw text must not appear anywhere else on the page
  // either.
  EXPECT_EQ(page.find("<tabla>"), std::string::npos);
  EXPECT_NE(page.find("demo\u2026"), std::string::npos);
  // The busiest minute fills the chart's height; the first minute of the hour sits at the left.
  EXPECT_NE(page.find(R"(<rect x="236" y="0" width="3" height="40"><title>12</title></rect>)"),
            std::string::npos);
  // Bars are scaled to the busiest minute: 3 of 12 events gives 3 * 40 / 12 = 10 units. SVG
  // measures y from the top, so the bar starts at 40 - 10 = 30.
  EXPECT_NE(page.find(R"(<rect x="0" y="30" width="3" height="10"><title>3</title></rect>)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(aria-label="15 eventos en la ultima hora")"), std::string::npos);
  // Spanish, local times with their offset, how long a stream has been held, and what to do.
  EXPECT_NE(page.find("<b>remoto</b> la pasada falla desde 2025-11-24 09:59:55 -06:00 (hace 5 s)"),
            std::string::npos);
  for (const char* word : {">sincroniza</td>", ">detenida</td>", ">con fallas</td>"}) {
    EXPECT_NE(page.find(word), std::string::npos) << word;
  }
  EXPECT_NE(page.find("<b>Evento local #17 detenido desde 2025-11-24 09:58:30 -06:00 "
                      "(hace 1 min 30 s)</b>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Siguiente paso: corrija la causa"), std::string::npos);
  // The route names the key, the direction and the event's id, so a button acts on that one event
  // and not on whichever is held when it is pressed.
  const std::string route = "/dovrel/v1/locations/demo-sucursal-norte/held/local/17";
  EXPECT_NE(page.find(R"(<form class="held-action" method="post" action=")" + route + "/retry\">"),
            std::string::npos);
  // Unlike the retry pattern, this one stops at the closing quote, so the skip form may carry
  // further attributes.
  EXPECT_NE(page.find(R"(<form class="held-action" method="post" action=")" + route + "/skip\""),
            std::string::npos);
  // 3700 s is 1 h 1 min 40 s; once hours are shown, the seconds are dropped.
  EXPECT_NE(page.find("<b>Omitido</b> el evento local #9 el 2025-11-24 08:58:20 -06:00 (hace 1 h "
                      "1 min); lo detenia: La tabla &#39;x&#39; no esta"),
            std::string::npos)
      << page;
  // The chart's scale: the busiest minute's count at the top, the hour along the bottom.
  EXPECT_NE(page.find(R"(<text class="scale" x="-3" y="8" text-anchor="end">12/min</text>)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(text-anchor="end">ahora</text>)"), std::string::npos);
  EXPECT_NE(page.find("Actualizado: "), std::string::npos);
  EXPECT_EQ(page.find(" UTC"), std::string::npos);
  // Self-contained: nothing is fetched from anywhere.
  for (const char* outside : {"src=", "href=", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

// The DBF tables a location mended by itself: counted per location in the metrics (zero where
// none), and shown in that location's row with the last mend, escaped.
TEST(DbfMends, AreCountedInTheMetricsAndShownOnTheStatusPagePerLocation) {
  LocationSnapshot mended = flowing("norte");
  mended.dbfJournalsRecovered = 2;
  mended.dbfIndexesRebuilt = 1;
  mended.lastDbfMendAt = kNow - 60s;
  mended.lastDbfMend = "Indice de la tabla <arts>.dbf reconstruido; etiquetas NUMART";
  const LocationSnapshot untouched = flowing("sur");

  const std::string metrics = RenderMetrics({mended, untouched}, {});
  EXPECT_NE(metrics.find("# TYPE qivosync_dbf_journal_recoveries_total counter"),
            std::string::npos);
  EXPECT_NE(metrics.find("qivosync_dbf_journal_recoveries_total{location=\"norte\"} 2"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("qivosync_dbf_index_rebuilds_total{location=\"norte\"} 1"),
            std::string::npos);
  // A location without mends still gets a sample of 0, so its series exists before the first mend.
  EXPECT_NE(metrics.find("qivosync_dbf_index_rebuilds_total{location=\"sur\"} 0"),
            std::string::npos);

  const std::string page = RenderStatusPage({mended, untouched}, 7);
  // Where the second row starts serves as the border between the two locations in the checks
  // below.
  const std::size_t second = page.find(R"(<tr id="location-2")");
  const std::size_t line = page.find(
      "<b>Tablas DBF reparadas</b> 2 cambios interrumpidos "
      "recuperados, 1 indices reconstruidos");
  ASSERT_NE(line, std::string::npos) << page;
  EXPECT_LT(line, second);
  EXPECT_NE(page.find("Indice de la tabla &lt;arts&gt;.dbf reconstruido; etiquetas NUMART"),
            std::string::npos);
  // Searching from the second row onwards shows that a location without mends doesn't get the line
  // at all.
  EXPECT_EQ(page.find("Tablas DBF reparadas", second), std::string::npos);
}

}  // namespace
}  // namespace qivo::observe
