// --history's page: the verdict, the change points and one trend chart per
// judged figure, self-contained and readable without any script.
#pragma once

#include <string>

#include "report/model/history_model.h"

namespace kestrova::report {

std::string history_html(const HistoryModel& model);

}  // namespace kestrova::report
