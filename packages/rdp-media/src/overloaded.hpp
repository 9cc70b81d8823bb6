#pragma once
// Builds one visitor out of several lambdas.

namespace kelpforge_rdp_media {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace kelpforge_rdp_media
