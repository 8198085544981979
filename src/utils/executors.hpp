#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace qivo::utils {

// Where the pieces of an asynchronous task run. Work started on `io` must never block it: it
// waits for sockets through the executor and goes on when they are ready. `blocking` has threads
// that may wait (a connection being opened, a statement run the ordinary way).
struct Executors {
  boost::asio::any_io_executor io;
  boost::asio::any_io_executor blocking;
};

}  // namespace qivo::utils
