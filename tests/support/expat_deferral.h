#pragma once

// The ways the reader's expat can run on this machine: with its reparse
// deferral on and off where this expat has the switch, else as it comes. A
// test of the markup limit runs each, so that a machine with either kind of
// package checks both.

#include <ostream>
#include <string>
#include <vector>

#include "xlsx/xml_testing.h"

namespace testsupport {

using xlsx::testing_hooks::ReparseDeferral;

inline std::vector<ReparseDeferral> expat_deferral_modes() {
    if (!xlsx::testing_hooks::expat_has_reparse_deferral_switch()) return {ReparseDeferral::AsExpatHasIt};
    return {ReparseDeferral::On, ReparseDeferral::Off};
}

inline std::string deferral_name(ReparseDeferral mode) {
    switch (mode) {
    case ReparseDeferral::On: return "DeferralOn";
    case ReparseDeferral::Off: return "DeferralOff";
    default: return "AsItComes";
    }
}

// Every expat parser made while it lives runs with `mode`.
class ScopedDeferral {
public:
    explicit ScopedDeferral(ReparseDeferral mode) : before_(xlsx::testing_hooks::expat_reparse_deferral) {
        xlsx::testing_hooks::expat_reparse_deferral = mode;
    }
    ~ScopedDeferral() { xlsx::testing_hooks::expat_reparse_deferral = before_; }
    ScopedDeferral(const ScopedDeferral&) = delete;
    ScopedDeferral& operator=(const ScopedDeferral&) = delete;

private:
    ReparseDeferral before_;
};

}  // namespace testsupport

namespace xlsx::testing_hooks {

// Names a test's parameter.
inline void PrintTo(ReparseDeferral mode, std::ostream* out) { *out << testsupport::deferral_name(mode); }

}  // namespace xlsx::testing_hooks
