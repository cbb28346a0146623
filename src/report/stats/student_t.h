// Student's t distribution: the tail the history's change-point test reads
// its p-values from.
#pragma once

namespace kestrova::report {

// The chance that |T| >= |t| for T with `df` degrees of freedom (df > 0),
// from the regularized incomplete beta function: 1 at t = 0, 0 for an
// infinite t.
double student_t_two_sided_p(double t, double df);

}  // namespace kestrova::report
