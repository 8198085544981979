#pragma once

#include <string>

#include "location/ports.hpp"
#include "observe/location_metrics.hpp"

namespace qivo::app {

// The sending pass: the site's events that local processing has passed, sent to the central
// service in queue order, one request per event, each marked sent once the service accepted it.
// A step that fails ends the pass; the event is offered again by the next one. Built from the
// queue, the central service, the location's name and its metrics.
class SendPass {
 public:
  SendPass(location::EventQueue& queue, location::CentralService& central, const std::string& name,
           observe::LocationMetrics& metrics)
      : queue_(queue), central_(central), name_(name), metrics_(metrics) {}

  // Batch after batch until nothing is left to send or a step fails; with `endsAtShortPage`, also
  // after a read that found less than a full page, where a pass that starts after this one is
  // promised to whoever makes more to send meanwhile.
  void Run(bool endsAtShortPage = false);

 private:
  location::EventQueue& queue_;
  location::CentralService& central_;
  const std::string& name_;
  observe::LocationMetrics& metrics_;
};

}  // namespace qivo::app
