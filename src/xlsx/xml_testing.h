#pragma once

// A seam for tests of the reader: expat's reparse deferral.
//
// Newer expat packages hold back parsing an unfinished token again until the
// bytes they hold for it have doubled; older ones parse at every call. The
// reader must read alike either way, so tests run expat both ways where it has
// the switch.

namespace xlsx::testing_hooks {

enum class ReparseDeferral { AsExpatHasIt, On, Off };

// How every new expat parser is set: as expat comes, unless a test says otherwise.
extern ReparseDeferral expat_reparse_deferral;

// Whether this expat has the switch (XML_SetReparseDeferralEnabled, found when
// the reader is configured). Without it, On and Off leave a parser as it comes.
bool expat_has_reparse_deferral_switch();

}  // namespace xlsx::testing_hooks
