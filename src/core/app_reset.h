// Puts the whole state back to its start values, as the process starts with
// them: used by the tests before each case. It sits above the state and the
// map's keeper, which it calls. Writes every AppState field.
#pragma once

// Every field to its start value; the map is cleared through its list of
// occupied cells, so map pages that were never written stay untouched.
void reset_app_state();
