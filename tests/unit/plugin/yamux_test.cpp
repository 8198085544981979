/*
 * Tests the stream multiplexer at three levels: the header bytes, one session against a
 * hand-driven peer, and two sessions talking to each other. In the middle level the fixture holds
 * one end of a socket pair and a client session the other, so a test writes frames, reads the
 * answers and sees when the session hangs up. Those tests follow the opening and closing of
 * streams, the flow-control windows and the faults that end a session. The last one runs several
 * streams both ways with more data than a window holds.
 */
#include "plugin/yamux.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bytes.hpp"

namespace qivo::plugin::yamux {
namespace {

using testing::Hex;
using testing::ToHex;

TEST(YamuxHeader, EncodesAndDecodesTheCapturedFrames) {
  struct Case {
    Header header;
    std::string bytes;
  };
  // A header is twelve bytes in network order: version, type, two of flags, four of stream id and
  // four of length. The ping value 0x01020304 shows the byte order, as it is written 01 02 03 04.
  const Case cases[] = {
      {{0, FrameType::kWindowUpdate, kSyn, 1, 0}, "00 01 00 01 00000001 00000000"},
      {{0, FrameType::kWindowUpdate, kAck, 7, 0}, "00 01 00 02 00000007 00000000"},
      {{0, FrameType::kData, 0, 7, 4}, "00 00 00 00 00000007 00000004"},
      {{0, FrameType::kWindowUpdate, kFin, 3, 0}, "00 01 00 04 00000003 00000000"},
      {{0, FrameType::kPing, kAck, 0, 0x01020304}, "00 02 00 02 00000000 01020304"},
      {{0, FrameType::kGoAway, 0, 0, 2}, "00 03 00 00 00000000 00000002"},
  };
  for (const auto& c : cases) {
    char encoded[kHeaderSize];
    EncodeHeader(c.header, encoded);
    // Passing the expected text through Hex and ToHex gives both sides the same spacing.
    EXPECT_EQ(ToHex(std::string(encoded, kHeaderSize)), ToHex(Hex(c.bytes)));
    auto decoded = DecodeHeader(Hex(c.bytes).data());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, c.header.type);
    EXPECT_EQ(decoded->flags, c.header.flags);
    EXPECT_EQ(decoded->streamId, c.header.streamId);
    EXPECT_EQ(decoded->length, c.header.length);
  }
  // The first byte is the version, and 1 is refused; in the next check the type 4 lies just past
  // the last known one.
  EXPECT_EQ(DecodeHeader(Hex("01 00 00 00 00000001 00000000").data()).error().message(),
            "yamux: invalid protocol version");
  EXPECT_EQ(DecodeHeader(Hex("00 04 00 00 00000001 00000000").data()).error().message(),
            "yamux: invalid message type");
}

// A session of ours against a peer the test drives frame by frame.
class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    // The session takes over the first descriptor; the fixture keeps the second and closes it
    // itself. As a client, the session numbers its streams 1, 3, 5 and so on, so a peer's streams
    // use even ids.
    session_ = std::make_unique<Session>(platform::StreamSocket(fds[0]), Role::kClient);
  }
  void TearDown() override {
    // The session is destroyed while the peer's end is still open, and only then is that end
    // closed.
    session_.reset();
    ::close(peer_);
  }

  // The length in the header is sent as given and not taken from the payload, so a test can
  // announce bytes that it does not send.
  void Send(const Header& header, std::string_view payload = {}) {
    char encoded[kHeaderSize];
    EncodeHeader(header, encoded);
    std::string frame(encoded, kHeaderSize);
    frame += payload;
    ASSERT_EQ(::write(peer_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  // The next frame from the session (its payload in `payload`); fails after 5 s.
  Header Receive(std::string* payload = nullptr) {
    std::string raw = ReadExactly(kHeaderSize);
    auto header = DecodeHeader(raw.data());
    EXPECT_TRUE(header);
    if (!header) return {};
    // Only data frames are followed by bytes. In the other types the length field is a value, such
    // as a credit or a ping number, and reading that many bytes would wait for data that never
    // comes.
    if (header->type == FrameType::kData) {
      std::string data = ReadExactly(header->length);
      if (payload != nullptr) *payload = std::move(data);
    }
    return *header;
  }

  // Loops because a stream socket may deliver a frame in pieces. The limit of 5 s applies to each
  // wait, not to the whole read, and after a failure the string returned is shorter than asked.
  std::string ReadExactly(std::size_t size) {
    std::string out;
    while (out.size() < size) {
      pollfd watched{peer_, POLLIN, 0};
      if (::poll(&watched, 1, 5000) <= 0) {
        ADD_FAILURE() << "nothing from the session";
        return out;
      }
      char buffer[65536];
      // Asks for no more than is missing, so the start of the next frame stays in the socket.
      const ssize_t n = ::read(peer_, buffer, std::min(sizeof buffer, size - out.size()));
      if (n <= 0) {
        ADD_FAILURE() << "the session closed the connection";
        return out;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  bool PeerSeesEnd() {
    pollfd watched{peer_, POLLIN, 0};
    if (::poll(&watched, 1, 5000) <= 0) return false;
    char c;
    // Zero bytes from a readable socket mean end of connection; a leftover byte makes this false,
    // so pending frames must be read first.
    return ::read(peer_, &c, 1) == 0;
  }

  int peer_ = -1;
  std::unique_ptr<Session> session_;
};

TEST_F(RawPeer, OpensStreamsWithSynAndHalfClosesOnce) {
  auto first = session_->Open();
  ASSERT_TRUE(first);
  // The second stream opens although the peer has acknowledged nothing yet: Open does not wait for
  // an answer.
  auto second = session_->Open();
  ASSERT_TRUE(second);
  Header syn = Receive();
  EXPECT_EQ(syn.type, FrameType::kWindowUpdate);
  EXPECT_EQ(syn.flags, kSyn);
  EXPECT_EQ(syn.streamId, 1u);
  EXPECT_EQ(Receive().streamId, 3u);  // the client's ids are odd, each the previous + 2

  ASSERT_TRUE((*first)->Write("hola"));
  std::string payload;
  Header data = Receive(&payload);
  EXPECT_EQ(data.type, FrameType::kData);
  EXPECT_EQ(payload, "hola");

  (*first)->Close();
  (*first)->Close();
  Header fin = Receive();
  EXPECT_EQ(fin.flags, kFin);
  EXPECT_EQ(fin.streamId, 1u);
  EXPECT_FALSE((*first)->Write("mas")) << "no writing after our FIN";
  // The next frame is the second stream's FIN, not a second FIN of the first.
  (*second)->Close();
  EXPECT_EQ(Receive().streamId, 3u);

  // The peer may still write after our FIN; its FIN ends our reads.
  Send({0, FrameType::kData, kAck, 1, 5}, "adios");
  // Sent after the data, so the five bytes must still be readable: the first Read returns them and
  // the next returns 0, the end of the stream.
  Send({0, FrameType::kWindowUpdate, kFin, 1, 0});
  char buffer[16];
  auto n = (*first)->Read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "adios");
  EXPECT_EQ(*(*first)->Read(buffer, sizeof buffer), 0u);
}

TEST_F(RawPeer, AnswersPingsAndSkipsFramesOfUnknownStreams) {
  auto stream = session_->Open();
  ASSERT_TRUE(stream);
  (void)Receive();
  Send({0, FrameType::kData, 0, 42, 7}, "perdido");  // unknown stream: payload skipped
  // The ping proves that the session is still in step. Had the seven bytes been left unread, they
  // would have been taken for the start of a header.
  Send({0, FrameType::kPing, kSyn, 0, 77});
  Header pong = Receive();
  EXPECT_EQ(pong.type, FrameType::kPing);
  EXPECT_EQ(pong.flags, kAck);
  // The answer carries the same number as the ping, which lets a peer match the two.
  EXPECT_EQ(pong.length, 77u);
  Send({0, FrameType::kData, 0, 1, 2}, "ok");
  char buffer[4];
  auto n = (*stream)->Read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "ok");
}

TEST_F(RawPeer, NeverSendsBeyondThePeersWindow) {
  auto stream = session_->Open();
  ASSERT_TRUE(stream);
  (void)Receive();
  const std::string big(600 * 1024, 'x');
  // Write blocks once the window is spent, so it needs its own thread while the test reads the
  // frames and grants credit.
  std::thread writer([&] { EXPECT_TRUE((*stream)->Write(big)); });
  std::size_t received = 0;
  std::string payload;
  while (received < kInitialWindow) {
    Header data = Receive(&payload);
    ASSERT_EQ(data.type, FrameType::kData);
    received += payload.size();
  }
  // Equality matters: the loop above would also end if the session had sent more than the window
  // allows.
  EXPECT_EQ(received, kInitialWindow);
  // Nothing more until the peer gives credit.
  pollfd watched{peer_, POLLIN, 0};
  // A poll result of 0 is the time limit passing with nothing to read, here 100 ms of silence.
  EXPECT_EQ(::poll(&watched, 1, 100), 0);
  // Grants exactly what is left of the 600 KiB, so the blocked Write can finish and the writer can
  // be joined.
  Send({0, FrameType::kWindowUpdate, 0, 1, static_cast<uint32_t>(big.size() - kInitialWindow)});
  while (received < big.size()) {
    (void)Receive(&payload);
    received += payload.size();
  }
  writer.join();
  EXPECT_EQ(received, big.size());
}

TEST_F(RawPeer, GivesCreditBackAsDataIsRead) {
  auto stream = session_->Open();
  ASSERT_TRUE(stream);
  (void)Receive();
  // Fills the receive window to the last byte, which is still allowed; one byte more would end the
  // session.
  Send({0, FrameType::kData, kAck, 1, kInitialWindow}, std::string(kInitialWindow, 'y'));
  std::string buffer(100 * 1024, '\0');
  ASSERT_TRUE((*stream)->ReadFull(buffer.data(), buffer.size()));
  pollfd watched{peer_, POLLIN, 0};
  EXPECT_EQ(::poll(&watched, 1, 50), 0) << "no credit before half a window was read";
  // With yamux's 256 KiB window, half is 128 KiB: the first 100 KiB read stay below it and these
  // 40 KiB cross it. The credit covers everything read since the start, 140 KiB, not just the last
  // read.
  ASSERT_TRUE((*stream)->ReadFull(buffer.data(), 40 * 1024));
  Header credit = Receive();
  EXPECT_EQ(credit.type, FrameType::kWindowUpdate);
  EXPECT_EQ(credit.length, 140u * 1024);
}

TEST_F(RawPeer, AFrameBeyondTheWindowEndsTheSession) {
  auto stream = session_->Open();
  ASSERT_TRUE(stream);
  (void)Receive();
  // Only the header is sent, so the announced length alone must end the session, before any
  // payload is read.
  Send({0, FrameType::kData, 0, 1, kInitialWindow + 1});
  EXPECT_TRUE(PeerSeesEnd());
  char buffer[4];
  // After the session ends, a read reports the end of the stream and a write reports an error; the
  // cause itself is kept in CloseReason.
  EXPECT_EQ(*(*stream)->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ((*stream)->Write("x").error().message(), "session shutdown");
  EXPECT_EQ(session_->CloseReason(), "yamux: receive window exceeded");
}

TEST_F(RawPeer, ProtocolFaultsEndTheSession) {
  struct Case {
    std::vector<Header> frames;
    std::string reason;
  };
  // In the second case the stream already has its initial window, so adding the largest 32-bit
  // number overflows it. In the third the opening frame uses up the whole window and, as nobody
  // reads, one further byte is too many.
  const Case cases[] = {
      {{{0, FrameType::kWindowUpdate, kSyn, 2, 0}, {0, FrameType::kWindowUpdate, kSyn, 2, 0}},
       "yamux: duplicate stream declared"},
      {{{0, FrameType::kWindowUpdate, kSyn, 2, 0}, {0, FrameType::kWindowUpdate, 0, 2, UINT32_MAX}},
       "yamux: send window overflow"},
      {{{0, FrameType::kData, kSyn, 2, kInitialWindow}, {0, FrameType::kData, 0, 2, 1}},
       "yamux: receive window exceeded"},
  };
  for (const auto& c : cases) {
    // Each case ends its session, so each needs a new one.
    SetUp();
    for (const auto& frame : c.frames) {
      // Window updates go without payload, since their length is a credit.
      Send(frame, frame.type == FrameType::kData ? std::string(frame.length, 'z') : "");
    }
    EXPECT_TRUE(PeerSeesEnd()) << c.reason;
    EXPECT_EQ(session_->CloseReason(), c.reason);
    TearDown();
  }
  // Leaves a live session and an open descriptor for the TearDown that the framework runs after
  // the test.
  SetUp();
}

TEST_F(RawPeer, GarbageEndsTheSession) {
  // The letter G arrives where the version byte belongs and is not 0. The sixteen bytes are enough
  // for one whole header, so the session does not wait for more.
  ASSERT_EQ(::write(peer_, "GET / HTTP/1.1\r\n", 16), 16);
  EXPECT_TRUE(PeerSeesEnd());
  EXPECT_TRUE(session_->Closed());
  EXPECT_EQ(session_->CloseReason(), "yamux: invalid protocol version");
  EXPECT_FALSE(session_->Open());
}

TEST_F(RawPeer, RefusedOrResetStreams) {
  session_->RefuseIncoming();
  // The peer's stream is turned away with a reset on its own id, while the session can still open
  // streams itself, as the next step shows.
  Send({0, FrameType::kWindowUpdate, kSyn, 2, 0});
  Header refused = Receive();
  EXPECT_EQ(refused.flags, kRst);
  EXPECT_EQ(refused.streamId, 2u);

  auto stream = session_->Open();
  ASSERT_TRUE(stream);
  (void)Receive();
  Send({0, FrameType::kWindowUpdate, kRst, 1, 0});
  char buffer[4];
  auto read = (*stream)->Read(buffer, sizeof buffer);
  // A reset is an error for the reader, unlike a FIN, which reads as 0 bytes.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "connection reset");
}

TEST(YamuxSessions, CarryManyStreamsBothWaysAtOnce) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Session client{platform::StreamSocket(fds[0]), Role::kClient};
  Session server{platform::StreamSocket(fds[1]), Role::kServer};
  constexpr int kStreams = 4;
  // More than a window per stream, so no transfer can finish unless credit flows back in both
  // directions.
  const std::size_t size = 900 * 1024;
  // The server echoes every stream back; both ends write and read at the same time.
  std::vector<std::thread> echoes;
  for (int i = 0; i < kStreams; ++i) {
    echoes.emplace_back([&] {
      // Streams may reach the echo threads in any order; it does not matter, because each thread
      // echoes whatever stream it gets.
      auto stream = server.Accept();
      ASSERT_TRUE(stream);
      std::string buffer(70000, '\0');
      for (;;) {
        auto n = (*stream)->Read(buffer.data(), buffer.size());
        // The user's FIN ends the loop, and the Close after it gives the user the end that it
        // waits for.
        if (!n || *n == 0) break;
        ASSERT_TRUE((*stream)->Write(std::string_view(buffer.data(), *n)));
      }
      (*stream)->Close();
    });
  }
  std::vector<std::thread> users;
  for (int i = 0; i < kStreams; ++i) {
    users.emplace_back([&, i] {
      auto stream = client.Open();
      ASSERT_TRUE(stream);
      std::string sent(size, static_cast<char>('a' + i));
      // Puts marks that depend on the position among equal letters: at offset 997 the byte is 229,
      // the remainder of 997 by 256. Lost or misplaced pieces then show up in the comparison.
      for (std::size_t k = 0; k < sent.size(); k += 997) sent[k] = static_cast<char>(k);
      // Writing needs its own thread: if nobody read the echo meanwhile, both directions would
      // fill up and stop each other.
      std::thread writer([&] {
        EXPECT_TRUE((*stream)->Write(sent));
        (*stream)->Close();
      });
      std::string back(size, '\0');
      EXPECT_TRUE((*stream)->ReadFull(back.data(), back.size()));
      char extra;
      // Nothing follows the expected bytes, so the echo has exactly the length that was sent.
      EXPECT_EQ(*(*stream)->Read(&extra, 1), 0u);
      writer.join();
      EXPECT_TRUE(back == sent);
    });
  }
  for (auto& t : users) t.join();
  for (auto& t : echoes) t.join();
}

}  // namespace
}  // namespace qivo::plugin::yamux
