#include "wire/websocket.h"

#include <wslay/wslay.h>

#include <algorithm>
#include <new>

namespace wire {

using namespace close_code;

// The library pulls arriving bytes and pushes leaving ones through these;
// each call of ours points them at its own buffers first.
struct WebSocket::Io {
  static ssize_t Receive(uint8_t* buffer, std::size_t room, int, void* self) {
    auto* ws = static_cast<WebSocket*>(self);
    std::size_t n = std::min(room, ws->inputLeft_);
    if (n == 0) return -1;  // read as "want more"
    std::copy_n(ws->input_, n, buffer);
    ws->input_ += n;
    ws->inputLeft_ -= n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t Send(const uint8_t* bytes, std::size_t count, int, void* self) {
    auto* ws = static_cast<WebSocket*>(self);
    std::copy_n(bytes, count, ws->output_ + ws->outputUsed_);
    ws->outputUsed_ += count;
    return static_cast<ssize_t>(count);
  }
  // A server never masks what it sends.
  static int Mask(uint8_t*, std::size_t, void*) { return -1; }
};

WebSocket::WebSocket() {
  const wslay_frame_callbacks callbacks{&Io::Send, &Io::Receive, &Io::Mask};
  if (wslay_frame_context_init(&frames_, &callbacks, this) != 0) throw std::bad_alloc();
}

WebSocket::~WebSocket() { wslay_frame_context_free(frames_); }

std::size_t WebSocket::Frame(uint8_t opcode, const uint8_t* payload, std::size_t count,
                             uint8_t* out) {
  output_ = out;
  outputUsed_ = 0;
  wslay_frame_iocb frame{};
  frame.fin = 1;
  frame.opcode = opcode;
  frame.payload_length = count;
  frame.data = payload;
  frame.data_length = count;
  // The callback takes everything, so one call sends the whole frame.
  wslay_frame_send(frames_, &frame);
  return outputUsed_;
}

std::size_t WebSocket::Encode(const uint8_t* in, std::size_t count, uint8_t* out) {
  return Frame(WSLAY_BINARY_FRAME, in, count, out);
}

std::size_t WebSocket::Goodbye(uint16_t code, uint8_t* out) {
  if (closeSent_) return 0;
  closeSent_ = true;
  const uint8_t body[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
  return Frame(WSLAY_CONNECTION_CLOSE, body, sizeof body, out);
}

void WebSocket::Fail(uint16_t code, uint8_t* replies, std::size_t& replyCount) {
  replyCount += Goodbye(code, replies + replyCount);
  ended_ = true;
  closeCode_ = code;
}

// A frame's header is in: whether this end takes it.
void WebSocket::StartFrame(uint8_t fin, uint8_t rsv, uint8_t opcode, uint8_t mask,
                           uint64_t length) {
  opcode_ = opcode;
  frameLeft_ = length;
  controlSize_ = 0;
  frameBad_ = true;
  if (rsv != 0 || mask == 0) {
    refusal_ = ProtocolError;  // no extension was agreed; a client must mask
  } else if (opcode == WSLAY_CONTINUATION_FRAME || opcode == WSLAY_TEXT_FRAME ||
             opcode == WSLAY_BINARY_FRAME) {
    // A continuation may open the stream: after a hand-over the message's
    // first frame may have gone to the other program.
    if (opcode != WSLAY_CONTINUATION_FRAME && inMessage_) {
      refusal_ = ProtocolError;
    } else if (length > MaxFrame) {
      refusal_ = TooBig;
    } else {
      inMessage_ = fin == 0;
      frameBad_ = false;
    }
  } else if (opcode == WSLAY_CONNECTION_CLOSE || opcode == WSLAY_PING || opcode == WSLAY_PONG) {
    frameBad_ = false;  // the library has checked their length and FIN
  } else {
    refusal_ = ProtocolError;
  }
}

void WebSocket::Control(const uint8_t* bytes, std::size_t count, uint8_t* replies,
                        std::size_t& replyCount) {
  std::copy_n(bytes, std::min(count, control_.size() - controlSize_),
              control_.data() + controlSize_);
  controlSize_ = std::min(controlSize_ + count, control_.size());
  if (frameLeft_ > 0) return;
  if (opcode_ == WSLAY_PING) {
    if (!closeSent_)
      replyCount += Frame(WSLAY_PONG, control_.data(), controlSize_, replies + replyCount);
  } else if (opcode_ == WSLAY_CONNECTION_CLOSE) {
    if (controlSize_ == 1) return Fail(ProtocolError, replies, replyCount);
    uint16_t code = NoStatus;
    if (controlSize_ >= 2) code = static_cast<uint16_t>(control_[0] << 8 | control_[1]);
    const bool valid = code == NoStatus || (code >= 1000 && code < 5000 && code != 1004 &&
                                            code != 1005 && code != 1006 && code != 1015);
    if (!valid) return Fail(ProtocolError, replies, replyCount);
    // The answer echoes the code; a close without one is answered without one.
    if (!closeSent_) {
      closeSent_ = true;
      const uint8_t body[2] = {control_[0], control_[1]};
      replyCount +=
          Frame(WSLAY_CONNECTION_CLOSE, body, code == NoStatus ? 0 : 2, replies + replyCount);
    }
    ended_ = true;
    closeCode_ = code;
  }
}

std::size_t WebSocket::Decode(const uint8_t* in, std::size_t count, uint8_t* data, uint8_t* replies,
                              std::size_t& replyCount) {
  if (ended_) return 0;  // after the close, what comes is nobody's
  input_ = in;
  inputLeft_ = count;
  std::size_t n = 0;
  while (!ended_) {
    wslay_frame_iocb chunk{};
    ssize_t got = wslay_frame_recv(frames_, &chunk);
    if (got == WSLAY_ERR_WANT_READ) break;
    if (got < 0) {
      Fail(ProtocolError, replies, replyCount);
      break;
    }
    // Each chunk is a frame's payload or part of it; a new frame starts
    // once the last one is whole.
    if (frameLeft_ == 0)
      StartFrame(chunk.fin, chunk.rsv, chunk.opcode, chunk.mask, chunk.payload_length);
    if (frameBad_) {
      Fail(refusal_, replies, replyCount);
      break;
    }
    frameLeft_ -= chunk.data_length;
    if (wslay_is_ctrl_frame(opcode_)) {
      Control(chunk.data, chunk.data_length, replies, replyCount);
    } else {
      std::copy_n(chunk.data, chunk.data_length, data + n);
      n += chunk.data_length;
    }
  }
  input_ = nullptr;
  inputLeft_ = 0;
  return n;
}

}  // namespace wire
