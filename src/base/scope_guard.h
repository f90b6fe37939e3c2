#pragma once

#include <utility>

namespace zeltar {

// The one guard for "done here, undone when this scope ends": `Undo` runs
// on every way out, normal or by an exception, unless the step it guards
// was committed. `Undo` is a callable; it becomes the guard's base, so a
// guard made from a named type keeps that type's members (the staging
// directory's path, for one).
template <typename Undo>
class ScopeGuard : public Undo {
 public:
  explicit ScopeGuard(Undo undo) : Undo(std::move(undo)) {}
  using Undo::Undo;
  ~ScopeGuard() {
    if (!committed) static_cast<Undo&>(*this)();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The guarded step is complete and must stay: nothing is undone.
  void commit() noexcept { committed = true; }

  bool committed = false;
};

}  // namespace zeltar
