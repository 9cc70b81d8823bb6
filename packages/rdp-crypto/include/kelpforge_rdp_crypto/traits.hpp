#pragma once
// What a key-encapsulation suite and a signature suite offer. Both are bound at build
// time: code that takes "a suite" is a template constrained by these concepts.

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kelpforge_rdp_crypto/error.hpp"

namespace kelpforge_rdp_crypto::traits {

using Bytes = std::vector<std::uint8_t>;

template <class S>
concept KemSuite = requires(const typename S::SecretKey& sk, std::span<const std::uint8_t> bytes) {
  typename S::KeyPair;
  typename S::SecretKeyBytes;
  { S::keypair() } -> std::same_as<std::expected<typename S::KeyPair, CryptoError>>;
  { S::pk_to_bytes(bytes) } -> std::same_as<Bytes>;
  { S::sk_to_bytes(sk) } -> std::same_as<typename S::SecretKeyBytes>;
  { S::sk_from_bytes(bytes) } -> std::same_as<std::expected<typename S::SecretKey, CryptoError>>;
  { S::ct_to_bytes(bytes) } -> std::same_as<Bytes>;
};

template <class S>
concept SigSuite = requires(const typename S::SecretKey& sk, std::span<const std::uint8_t> bytes) {
  typename S::KeyPair;
  typename S::SecretKeyBytes;
  { S::keypair() } -> std::same_as<std::expected<typename S::KeyPair, CryptoError>>;
  { S::pk_to_bytes(bytes) } -> std::same_as<Bytes>;
  { S::sk_to_bytes(sk) } -> std::same_as<typename S::SecretKeyBytes>;
  { S::sk_from_bytes(bytes) } -> std::same_as<std::expected<typename S::SecretKey, CryptoError>>;
  { S::sig_to_bytes(bytes) } -> std::same_as<Bytes>;
};

}  // namespace kelpforge_rdp_crypto::traits
