#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <utility>

#if defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) || defined(BOOST_ASIO_HAS_IOCP)
#error "the socket operations here are written for the reactor of the event loop"
#endif

// Two socket operations the event loop's own do not offer, for the reads of a connection whose
// peer waits for each answer before it sends again (an HTTP client, the database server). The
// event loop reports a socket's readiness by edges: it tries an operation on the socket at once
// unless the last one found it drained, and for a read it takes only the end of the stream as a
// sign of that. So every read after an answer first tries the socket, which is empty, and then
// waits; and a wait that does not try first asks the kernel to report the socket again. Each
// costs a system call per request that finds nothing.
//
// - AsyncReadSomeDraining reads as async_read_some does, and when it took fewer bytes than it
//   had room for, the socket is empty: the next read waits for the loop to report new bytes
//   instead of trying the socket first. Bytes that come meanwhile are reported as ever, so none
//   is missed.
// - AsyncAwaitNewBytes waits, without trying the socket, for the loop to report bytes that
//   come after it started: for a socket from which all that came before has been taken, on
//   the thread of the loop that watches it. Where that loop is run by that thread alone, it
//   reports readiness only between the handlers it runs, so none is missed and the wait
//   costs nothing; elsewhere the kernel is asked to report the socket again.
namespace common {

namespace socket_readiness_detail {

namespace asio = boost::asio;
namespace adetail = boost::asio::detail;
using boost::system::error_code;

// The socket's own state, which its class keeps for the operations of its service.
template <class Socket>
auto& ImplementationOf(Socket& socket) {
  struct Access : Socket {
    static auto& Of(Socket& s) { return (s.*(&Access::impl_)).get_implementation(); }
  };
  return Access::Of(socket);
}

template <class Socket>
asio::execution_context& ContextOf(Socket& socket) {
  return asio::query(socket.get_executor(), asio::execution::context);
}

// Whether the socket's loop was made to be run by one thread only: then nothing reports
// the socket while a handler of that loop runs.
template <class Socket>
bool OneThreadLoop(Socket& socket) {
  asio::execution_context& context = ContextOf(socket);
  return asio::has_service<adetail::scheduler>(context) &&
         asio::use_service<adetail::scheduler>(context).concurrency_hint() == 1;
}

// Cancels the operation it was made for, as the socket's own operations are cancelled.
class Cancellation {
 public:
  Cancellation(adetail::reactor* reactor, adetail::reactor::per_descriptor_data* data,
               adetail::socket_type descriptor)
      : reactor_(reactor), data_(data), descriptor_(descriptor) {}
  void operator()(asio::cancellation_type_t type) {
    if (!!(type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)))
      reactor_->cancel_ops_by_key(descriptor_, *data_, adetail::reactor::read_op, this);
  }

 private:
  adetail::reactor* reactor_;
  adetail::reactor::per_descriptor_data* data_;
  adetail::socket_type descriptor_;
};

// The part of an operation that does not depend on its handler: what it does when the loop
// tries it.
class ReadState : public adetail::reactor_op {
 protected:
  ReadState(adetail::socket_type socket, asio::mutable_buffer into, perform_func_type perform,
            func_type complete)
      : reactor_op(error_code(), perform, complete), socket_(socket), into_(into) {}

  // A read that took less than it had room for found the socket empty (or at its end).
  static status PerformRead(reactor_op* base) {
    auto* self = static_cast<ReadState*>(base);
    if (!adetail::socket_ops::non_blocking_recv1(self->socket_, self->into_.data(),
                                                 self->into_.size(), 0, true, self->ec_,
                                                 self->bytes_transferred_))
      return not_done;
    return !self->ec_ && self->bytes_transferred_ == self->into_.size() ? done : done_and_exhausted;
  }
  // Tried as it starts, it does nothing: the caller knows that no byte has come since it took
  // the last. Tried later, the loop has reported new bytes. The socket is not taken as empty
  // then: the caller reads it with reads of its own, which may leave bytes in it.
  static status PerformWait(reactor_op* base) {
    return static_cast<ReadState*>(base)->starting_ ? not_done : done;
  }

 private:
  template <class Socket>
  friend struct Initiation;

  adetail::socket_type socket_;
  asio::mutable_buffer into_;
  bool starting_ = true;  // set and cleared on the loop's thread, around the start
};

template <class Handler, class IoExecutor>
class ReadOp : public ReadState {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReadOp);

  ReadOp(adetail::socket_type socket, asio::mutable_buffer into, bool wait, Handler& handler,
         const IoExecutor& ex)
      : ReadState(socket, into, wait ? &PerformWait : &PerformRead, &ReadOp::Complete),
        handler_(std::move(handler)),
        work_(handler_, ex) {}

  // As the socket's own operations complete: the handler on its executor, the operation's
  // memory given back first.
  static void Complete(void* owner, adetail::operation* base, const error_code&, std::size_t) {
    auto* self = static_cast<ReadOp*>(base);
    ptr p = {adetail::addressof(self->handler_), self, self};
    adetail::handler_work<Handler, IoExecutor> work(std::move(self->work_));
    adetail::binder2<Handler, error_code, std::size_t> bound(self->handler_, self->ec_,
                                                             self->bytes_transferred_);
    p.h = adetail::addressof(bound.handler_);
    p.reset();
    if (owner) {
      adetail::fenced_block b(adetail::fenced_block::half);
      work.complete(bound, bound.handler_);
    }
  }

 private:
  Handler handler_;
  adetail::handler_work<Handler, IoExecutor> work_;
};

template <class Socket>
struct Initiation {
  Socket& socket;
  bool wait;

  template <class Handler>
  void operator()(Handler&& handler, asio::mutable_buffer into) const {
    using Decayed = std::decay_t<Handler>;
    auto& impl = ImplementationOf(socket);
    adetail::reactor& reactor = asio::use_service<adetail::reactor>(ContextOf(socket));
    // Where other threads run the loop, one of them may have taken the report of the bytes
    // waited for already: the wait then has the kernel report the socket again, as the
    // loop's own wait does.
    const bool quiet = wait && OneThreadLoop(socket);
    const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    using Op = ReadOp<Decayed, typename Socket::executor_type>;
    typename Op::ptr p = {adetail::addressof(handler), Op::ptr::allocate(handler), nullptr};
    p.p = new (p.v) Op(impl.socket_, into, wait, handler, socket.get_executor());
    if (slot.is_connected()) {
      p.p->cancellation_key_ =
          &slot.template emplace<Cancellation>(&reactor, &impl.reactor_data_, impl.socket_);
    }
    Op* op = p.p;
    p.v = p.p = nullptr;
    error_code ec;
    if ((impl.state_ & adetail::socket_ops::non_blocking) == 0 &&
        !adetail::socket_ops::set_internal_non_blocking(impl.socket_, impl.state_, true, ec)) {
      op->ec_ = ec;
      reactor.post_immediate_completion(op, continuation);
      return;
    }
    if (wait && !quiet) op->starting_ = false;
    reactor.start_op(adetail::reactor::read_op, impl.socket_, impl.reactor_data_, op, continuation,
                     !wait || quiet);
    // Whatever the start did, a wait completes only once this thread runs its loop again,
    // so it is still there.
    if (quiet) op->starting_ = false;
  }
};

}  // namespace socket_readiness_detail

// Completes with (error_code, bytes read).
template <class Socket, class Token>
auto AsyncReadSomeDraining(Socket& socket, boost::asio::mutable_buffer into, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      socket_readiness_detail::Initiation<Socket>{socket, false}, token, into);
}

// Completes with (error_code, 0) once the loop reports new bytes, or the socket is closed.
template <class Socket, class Token>
auto AsyncAwaitNewBytes(Socket& socket, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      socket_readiness_detail::Initiation<Socket>{socket, true}, token,
      boost::asio::mutable_buffer());
}

}  // namespace common
