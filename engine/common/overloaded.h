// Overloaded{lambdas...}: one visitor from several lambdas, for std::visit.
#pragma once

namespace lumidex {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace lumidex
