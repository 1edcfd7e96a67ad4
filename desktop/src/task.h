// Task: a move-only callable taking nothing and returning nothing, so that work queued on an
// executor or the main thread can own move-only state (a Reply, a selection) outright.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace hollyfern {

class Task {
 public:
  Task() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Task> && std::invocable<std::decay_t<F>&>) Task(F&& f)
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  void operator()() { impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : f(std::forward<G>(g)) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace hollyfern
