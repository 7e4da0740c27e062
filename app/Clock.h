#pragma once
// The time the logs stamp their lines with: the system's, or a fixed one in tests.
#include <QDateTime>

namespace vuvedid {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual QDateTime now() const = 0;
};

class SystemClock final : public IClock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace vuvedid
