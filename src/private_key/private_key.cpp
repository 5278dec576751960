#include "private_key/private_key.hpp"

#include <new>

#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"

namespace rsaencrypt {

namespace {

// A copy of value, which libcrypto treats as a secret when told.
bignum copy_of(const mpz_class& value, bool secret) {
    bignum copy = to_bignum(value);
    if (!copy) {
        throw std::bad_alloc();
    }
    if (secret) {
        BN_set_flags(copy.get(), BN_FLG_CONSTTIME);
    }
    return copy;
}

// The Montgomery form of modulus m, which the exponentiations share.
montgomery montgomery_of(const bignum& m) {
    montgomery form(BN_MONT_CTX_new());
    const bn_context ctx(BN_CTX_new());
    if (!form || !ctx || BN_MONT_CTX_set(form.get(), m.get(), ctx.get()) != 1) {
        throw std::bad_alloc();
    }
    return form;
}

// A random number below n: 128 bits more than n's, reduced, so that no residue is
// measurably likelier than another.
mpz_class random_below(const mpz_class& n, std::size_t size) {
    const secret bytes = age::random_bytes(size + 16);
    return from_big_endian(bytes) % n;
}

} // namespace

rsa_private_key::rsa_private_key(const rsa_private_numbers& numbers)
    : public_{numbers.n, numbers.e}, size_(byte_size(numbers.n)), n_(copy_of(numbers.n, false)),
      e_(copy_of(numbers.e, false)), p_(copy_of(numbers.p, true)), q_(copy_of(numbers.q, true)),
      dp_(copy_of(numbers.dp, true)), dq_(copy_of(numbers.dq, true)),
      qinv_(copy_of(numbers.qinv, true)),
      d_(numbers.others.empty() ? bignum() : copy_of(numbers.d, true)),
      n_montgomery_(montgomery_of(n_)), p_montgomery_(montgomery_of(p_)),
      q_montgomery_(montgomery_of(q_)) {}

std::optional<mpz_class> rsa_private_key::raise(const mpz_class& c) const {
    const mpz_class& n = public_.n;
    // The blinding factor r, and its inverse by way of u = rs: the inversion, whose time
    // depends on its number, sees u, which tells nothing of r without s.
    mpz_class r, r_inverse;
    for (bool invertible = false; !invertible;) {
        r = random_below(n, size_);
        const mpz_class s = random_below(n, size_);
        const mpz_class u = r * s % n;
        invertible = mpz_invert(r_inverse.get_mpz_t(), u.get_mpz_t(), n.get_mpz_t()) != 0;
        r_inverse = r_inverse * s % n;
    }
    const bn_context ctx(BN_CTX_new());
    const bignum factor = to_bignum(r);
    const bignum blinded = to_bignum(c);
    const bignum c_p(BN_new()), c_q(BN_new()), m_p(BN_new()), m_q(BN_new()), h(BN_new()),
        m(BN_new()), check(BN_new());
    if (!ctx || !factor || !blinded || !c_p || !c_q || !m_p || !m_q || !h || !m || !check) {
        return std::nullopt;
    }
    BN_set_flags(factor.get(), BN_FLG_CONSTTIME);
    BN_set_flags(blinded.get(), BN_FLG_CONSTTIME);
    // c r^e; its residues modulo p and q to dp and dq; h = (m_p - m_q) qinv mod p; m = m_q + hq.
    // Of more than two primes: m = (c r^e)^d mod n.
    const bool done =
        BN_mod_exp_mont(factor.get(), factor.get(), e_.get(), n_.get(), ctx.get(),
                        n_montgomery_.get()) == 1 &&
        BN_mod_mul(blinded.get(), blinded.get(), factor.get(), n_.get(), ctx.get()) == 1 &&
        (d_ ? BN_mod_exp_mont_consttime(m.get(), blinded.get(), d_.get(), n_.get(), ctx.get(),
                                        n_montgomery_.get()) == 1
            : BN_mod(c_p.get(), blinded.get(), p_.get(), ctx.get()) == 1 &&
                  BN_mod(c_q.get(), blinded.get(), q_.get(), ctx.get()) == 1 &&
                  BN_mod_exp_mont_consttime_x2(m_p.get(), c_p.get(), dp_.get(), p_.get(),
                                               p_montgomery_.get(), m_q.get(), c_q.get(), dq_.get(),
                                               q_.get(), q_montgomery_.get(), ctx.get()) == 1 &&
                  BN_mod_sub(h.get(), m_p.get(), m_q.get(), p_.get(), ctx.get()) == 1 &&
                  BN_mod_mul(h.get(), h.get(), qinv_.get(), p_.get(), ctx.get()) == 1 &&
                  BN_mul(m.get(), h.get(), q_.get(), ctx.get()) == 1 &&
                  BN_add(m.get(), m.get(), m_q.get()) == 1) &&
        // A fault in the exponentiation would give a result that tells of p or q.
        BN_mod_exp_mont(check.get(), m.get(), e_.get(), n_.get(), ctx.get(), n_montgomery_.get()) ==
            1 &&
        BN_cmp(check.get(), blinded.get()) == 0;
    if (!done) {
        return std::nullopt;
    }
    return to_mpz(m.get()) * r_inverse % n;
}

std::optional<secret> oaep_decrypt(const rsa_private_key& key, std::string_view ciphertext,
                                   std::string_view label) {
    const mpz_class c = from_big_endian(ciphertext);
    if (ciphertext.size() != key.size() || c >= key.public_numbers().n) {
        return std::nullopt;
    }
    const std::optional<mpz_class> m = key.raise(c);
    if (!m) {
        return std::nullopt;
    }
    secret block(key.size(), '\0');
    write_big_endian(*m, block.data(), block.size());
    std::optional<secret> message = age::rsa_oaep_decode(block, label);
    wipe(block);
    return message;
}

} // namespace rsaencrypt
