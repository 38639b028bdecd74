#pragma once

#include <atomic>
#include <cassert>

#include "support/error.hpp"

namespace orvanta::github::detail {

/// The client's "one thread at a time", checked: each request entry point holds an
/// `Entry` while it works on the client's connections. A second thread that comes in
/// meanwhile is a fault of the caller: debug builds stop at the assert, release
/// builds fail that request (the connections are not safe to share) rather than
/// corrupt the first one.
class OneThreadAtATime {
public:
    class Entry {
    public:
        explicit Entry(OneThreadAtATime& gate) : gate_(gate), alone_(!gate.inside_.exchange(true)) {
            assert(alone_ && "github::Client used by two threads at once");
        }
        ~Entry() {
            if (alone_) gate_.inside_.store(false);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        explicit operator bool() const { return alone_; }

        static support::Error Overlap() {
            return support::Error(
                "pedido ao GitHub recusado: o cliente já está em uso por outra thread (erro interno)");
        }

    private:
        OneThreadAtATime& gate_;
        bool alone_;
    };

private:
    std::atomic<bool> inside_{false};
};

}  // namespace orvanta::github::detail
