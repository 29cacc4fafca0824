// The elementary functions of x87_math.h from + - * / and the square root
// only, each correctly rounded by IEEE 754 in the x87's 64-bit significand,
// in a fixed order; see the header for why and for the accuracy.
//
// The common tools: a double-word (hi + lo, about 128 bits) where one
// long double is not enough, by the exact transformations two_sum,
// fast_two_sum and two_prod (Dekker's product with Veltkamp's split, exact
// for a 64-bit significand with the splitter 2^32 + 1); powers of two and
// the decomposition of a long double by its bits; round-to-integer by adding
// and subtracting 1.5 * 2^63. The constants below are printed by
// tests/tools/ref/x87_math_consts.py (mpmath; Remez fits), which also checks
// that this file holds what it prints.
#include "stats/x87_math.h"

#include <cstddef>
#include <cstring>

namespace zolcorr {

X87Extended::X87Extended() {
  const uint16_t cw = 0x037F;
  __asm__ __volatile__("fnstcw %0\n\tfldcw %1" : "=m"(saved_) : "m"(cw));
}

X87Extended::~X87Extended() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }

namespace x87 {
namespace {

// BEGIN GENERATED CONSTANTS: tests/tools/ref/x87_math_consts.py
// Each value is the exact long double it names (64-bit significand).

// exp: 32/ln 2; ln2/32 = kExpL1 + kExpL2, kExpL1 of 44 bits so that
// n kExpL1 is exact for |n| < 2^20.
constexpr long double kExpInvL = 0xb8aa3b295c17f0bcp-58L;
constexpr long double kExpL1 = 0xb17217f7d1d00000p-69L;
constexpr long double kExpL2 = -0x8654361c4c67fc0dp-117L;
// 2^(j/32) = hi + lo, j = 0..31.
constexpr long double kExpTable[32][2] = {
    {0x8000000000000000p-63L, 0.0L},
    {0x82cd8698ac2ba1d7p-63L, 0xf8a91d6d19482ffdp-129L},
    {0x85aac367cc487b15p-63L, -0xe8da91cf7aacf938p-129L},
    {0x88980e8092da8527p-63L, 0xbbf1aed9318ceac6p-128L},
    {0x8b95c1e3ea8bd6e7p-63L, -0x8373af14eb586dfdp-132L},
    {0x8ea4398b45cd53c0p-63L, 0xb70051321e0f5317p-129L},
    {0x91c3d373ab11c336p-63L, 0xfd6d8e0ae5ac9d82p-131L},
    {0x94f4efa8fef70961p-63L, 0xba2beb4495477951p-129L},
    {0x9837f0518db8a96fp-63L, 0x8d5a46305c85ededp-128L},
    {0x9b8d39b9d54e5539p-63L, -0xbaafd0bab86781c2p-128L},
    {0x9ef5326091a111aep-63L, -0xbeddc1ec288c045dp-128L},
    {0xa27043030c496819p-63L, -0xc90bf620fe6042b1p-128L},
    {0xa5fed6a9b15138eap-63L, 0xe5ebfb10b88380d9p-130L},
    {0xa9a15ab4ea7c0ef8p-63L, 0xa83c49d86a63f4e6p-128L},
    {0xad583eea42a14ac6p-63L, 0x93015191eb345d89p-128L},
    {0xb123f581d2ac2590p-63L, -0xf05f902d25bd44e3p-128L},
    {0xb504f333f9de6484p-63L, 0xb2fb1366ea957d3ep-128L},
    {0xb8fbaf4762fb9ee9p-63L, 0xdc3cbbc2b35b2d0dp-130L},
    {0xbd08a39f580c36bfp-63L, -0xaefdc09325e0a10cp-128L},
    {0xc12c4cca66709456p-63L, 0xf88afab34a010f6bp-128L},
    {0xc5672a115506daddp-63L, 0xf8ab432593767cdep-129L},
    {0xc9b9bd866e2f27a3p-63L, -0xfe3c0dabf5dd2d04p-128L},
    {0xce248c151f8480e4p-63L, -0xee53e3835069c895p-130L},
    {0xd2a81d91f12ae45ap-63L, 0x912472be1ef20143p-130L},
    {0xd744fccad69d6af4p-63L, 0xe69a2ee640b4ff78p-129L},
    {0xdbfbb797daf23755p-63L, 0xf610356a78a6a991p-129L},
    {0xe0ccdeec2a94e111p-63L, 0xcb12a091ba667944p-132L},
    {0xe5b906e77c8348a8p-63L, 0xf2f47a5276dd8765p-130L},
    {0xeac0c6e7dd24392fp-63L, -0xbf4a29323e46ac15p-129L},
    {0xefe4b99bdcdaf5cbp-63L, 0x8cac39ed291b7226p-128L},
    {0xf5257d152486cc2cp-63L, 0xf73a18f5db301f87p-128L},
    {0xfa83b2db722a033ap-63L, 0xf84b762862baff99p-128L},
};
// e^r - 1 - r - r^2/2 = r^3 (c0 + c1 r + ...), |r| <= ln2/64:
// minimax, absolute error of the sum below 2^-86.
constexpr long double kExpPoly[] = {0xaaaaaaaaaaaaaaabp-66L, 0xaaaaaaaaaaaaaad3p-68L, 0x88888888888888b8p-70L, 0xb60b60b60840528ap-73L, 0xd00d00d008f74bb2p-76L, 0xd00d270b3b4fe7aap-79L, 0xb8ef405689aeef8bp-82L};

// log: ln 2 = kLn2Hi + kLn2Lo, kLn2Hi a multiple of 2^-48 (49 bits).
constexpr long double kLn2Hi = 0xb17217f7d1cf0000p-64L;
constexpr long double kLn2Lo = 0xf35793c7673007e6p-113L;
// {G, -log G hi, -log G lo}, j = 0..127: G = 1/(1 + j/128) rounded to
// 24 bits; hi a multiple of 2^-48, so that k kLn2Hi + hi is exact.
constexpr long double kLogTable[128][3] = {
    {0x8000000000000000p-63L, 0.0L, 0.0L},
    {0xfe03f80000000000p-64L, 0xff015b5883000000p-71L, 0xf21f86ed2b1ce630p-113L},
    {0xfc0fc10000000000p-64L, 0xfe054487e0000000p-70L, 0xf903e7b69d0a3405p-113L},
    {0xfa232d0000000000p-64L, 0xbdc8d67ead800000p-69L, 0x8e1893fa9f13608bp-113L},
    {0xf83e100000000000p-64L, 0xfc14c873c1a00000p-69L, -0xff660e5d2dc5bc40p-115L},
    {0xf6603e0000000000p-64L, 0x9cf4370ff5f00000p-68L, -0xe58dfd6360aa85bap-114L},
    {0xf4898d0000000000p-64L, 0xbba2cdf196f00000p-68L, -0xdca9cb0331e70802p-113L},
    {0xf2b9d60000000000p-64L, 0xda16f048cb900000p-68L, -0xaab5cb9b03ed7624p-115L},
    {0xf0f0f10000000000p-64L, 0xf85185008b100000p-68L, 0xa7617cc966c44089p-113L},
    {0xef2eb70000000000p-64L, 0x8b29b8851bd80000p-67L, -0xe6aced1daca6bbfdp-115L},
    {0xed73040000000000p-64L, 0x9a0eba30de900000p-67L, -0x8bb599fc926973ecp-114L},
    {0xebbdb30000000000p-64L, 0xa8d836e830c00000p-67L, 0xa4564f133dcf0c8dp-113L},
    {0xea0ea10000000000p-64L, 0xb78693972b580000p-67L, 0x9977c9334fda336fp-113L},
    {0xe865ac0000000000p-64L, 0xc61a32f18cd80000p-67L, 0x8a2b5981eb769033p-113L},
    {0xe6c2b40000000000p-64L, 0xd4936c5256a80000p-67L, 0xdfca17a98a8dcbd7p-113L},
    {0xe525980000000000p-64L, 0xe2f2a5fade380000p-67L, 0x8f2bac30ff02c38bp-113L},
    {0xe38e390000000000p-64L, 0xf1383a7157980000p-67L, -0xc0b0abc156456045p-115L},
    {0xe1fc780000000000p-64L, 0xff648a0edf580000p-67L, -0x89aba35cc162f0b8p-113L},
    {0xe070380000000000p-64L, 0x86bbf46684740000p-66L, -0x9665a239c1a79fe8p-113L},
    {0xdee95c0000000000p-64L, 0x8db958097b3c0000p-66L, 0x9ee4181892411811p-113L},
    {0xdd67c90000000000p-64L, 0x94aa9620ffa80000p-66L, 0xb770176652b28a11p-113L},
    {0xdbeb620000000000p-64L, 0x9b8fe0b0f47c0000p-66L, -0xb6032693fd724157p-115L},
    {0xda740e0000000000p-64L, 0xa26959c65be80000p-66L, 0xa3df4f59d28ca69fp-113L},
    {0xd901b20000000000p-64L, 0xa9372f2d0da00000p-66L, 0xde9b90075bb9d711p-113L},
    {0xd794360000000000p-64L, 0xaff983053ca00000p-66L, -0xacde30782d38d0bep-113L},
    {0xd62b810000000000p-64L, 0xb6b07e70ce900000p-66L, 0xf7f2a3b0575b2693p-114L},
    {0xd4c77b0000000000p-64L, 0xbd5c482086c80000p-66L, 0x91fe36b2d74b0b2bp-115L},
    {0xd3680d0000000000p-64L, 0xc3fd043106480000p-66L, 0xa689004de54e4dddp-114L},
    {0xd20d210000000000p-64L, 0xca92d407a2b40000p-66L, 0xde1904c00b8d8d50p-113L},
    {0xd0b6a00000000000p-64L, 0xd11ddfff15ac0000p-66L, -0xc7364777d18087f4p-114L},
    {0xcf64750000000000p-64L, 0xd79e48c406000000p-66L, -0xe198d18d7419035bp-118L},
    {0xce168a0000000000p-64L, 0xde1435f16c680000p-66L, -0xa3903149c33998c3p-114L},
    {0xcccccd0000000000p-64L, 0xe47fbd3cd4d00000p-66L, 0x96b0975dd12154bcp-113L},
    {0xcb87280000000000p-64L, 0xeae10a1a7ddc0000p-66L, 0xbcdc8860c51effcap-114L},
    {0xca45880000000000p-64L, 0xf1383af157980000p-66L, -0xc8b0abc0ab9ab5aap-114L},
    {0xc907da0000000000p-64L, 0xf7856feee2cc0000p-66L, -0xffa79c7c82f93192p-113L},
    {0xc7ce0c0000000000p-64L, 0xfdc8c5eaf1f40000p-66L, -0xf1caaabca476ee82p-113L},
    {0xc6980c0000000000p-64L, 0x82012db5a6820000p-65L, 0x9e2e27f038b52411p-114L},
    {0xc565c80000000000p-64L, 0x851928539c880000p-65L, -0x810460195491c16cp-113L},
    {0xc437300000000000p-64L, 0x882c5e8d72580000p-65L, -0xf33b03245044fe3bp-113L},
    {0xc30c310000000000p-64L, 0x8b3ae4bd5d300000p-65L, 0x891ce6397632e2fap-113L},
    {0xc1e4bc0000000000p-64L, 0x8e44c59b4cd00000p-65L, -0xdf0e5c70fa9c6c96p-116L},
    {0xc0c0c10000000000p-64L, 0x914a0f367bcc0000p-65L, -0xb75debdc1a45146bp-113L},
    {0xbfa0300000000000p-64L, 0x944ad05ef4360000p-65L, -0xe10a5b682d74d382p-113L},
    {0xbe82fa0000000000p-64L, 0x974715f708ea0000p-65L, -0xf43d336e425a28f6p-114L},
    {0xbd69100000000000p-64L, 0x9a3eed94c3ea0000p-65L, 0xcab22b437f6e6310p-113L},
    {0xbc52640000000000p-64L, 0x9d3262cb4a300000p-65L, -0xb0c6865189b4ed0ep-113L},
    {0xbb3ee70000000000p-64L, 0xa021849035400000p-65L, -0xd9d39f6b12df22e0p-113L},
    {0xba2e8c0000000000p-64L, 0xa30c5d10e2f60000p-65L, 0xa7d0b788d0892c8ap-114L},
    {0xb921440000000000p-64L, 0xa5f2fc9bbbc60000p-65L, -0xf8e59b35b19d6923p-113L},
    {0xb817030000000000p-64L, 0xa8d56be16fc20000p-65L, -0x9021b615d757fdacp-113L},
    {0xb70fbb0000000000p-64L, 0xabb3b9b62ad40000p-65L, -0xbeae546aac866e06p-114L},
    {0xb60b610000000000p-64L, 0xae8ded2ac04e0000p-65L, 0xf988d8ca14755494p-114L},
    {0xb509e70000000000p-64L, 0xb1641649ce3e0000p-65L, -0xeae08535730a85b8p-113L},
    {0xb40b410000000000p-64L, 0xb436401cd8a60000p-65L, -0xb89bd4389fb1bf7bp-114L},
    {0xb30f630000000000p-64L, 0xb704763d5d100000p-65L, -0xad3b6356828c9177p-113L},
    {0xb216430000000000p-64L, 0xb9cebf15de800000p-65L, 0x9bce24bad50296bep-114L},
    {0xb11fd40000000000p-64L, 0xbc952a2eea3e0000p-65L, -0xc1df513931817709p-113L},
    {0xb02c0b0000000000p-64L, 0xbf57c1e4157e0000p-65L, 0xd9ace979ee7ea599p-116L},
    {0xaf3ade0000000000p-64L, 0xc2168e28f4580000p-65L, 0xd5d9d89d2788d049p-113L},
    {0xae4c410000000000p-64L, 0xc4d19d460a140000p-65L, -0xe212c72260d36a78p-113L},
    {0xad602b0000000000p-64L, 0xc788f53db3160000p-65L, 0xfbe976ca094dcf02p-114L},
    {0xac76920000000000p-64L, 0xca3c9f7108b80000p-65L, 0xb424cd528a7bf5e8p-114L},
    {0xab8f6a0000000000p-64L, 0xccecabb0bf040000p-65L, 0xbbda92ed08cd874ep-114L},
    {0xaaaaab0000000000p-64L, 0xcf991e65fcc20000p-65L, 0x9f95b4565e24b53cp-113L},
    {0xa9c84a0000000000p-64L, 0xd242055f2dd80000p-65L, 0xfddfca8511eb56afp-114L},
    {0xa8e83f0000000000p-64L, 0xd4e765dcd0420000p-65L, 0x907a42970ef93327p-113L},
    {0xa80a810000000000p-64L, 0xd78948863bc40000p-65L, -0xc2a4c7ec526cd4f2p-114L},
    {0xa72f050000000000p-64L, 0xda27bc8e647c0000p-65L, -0xcd5a088bba08e29ap-113L},
    {0xa655c40000000000p-64L, 0xdcc2c56498880000p-65L, -0xde704dd2a1bb62fep-118L},
    {0xa57eb50000000000p-64L, 0xdf5a6cf538dc0000p-65L, -0x80cf3c5909ddd1fcp-115L},
    {0xa4a9cf0000000000p-64L, 0xe1eebd9a6d6a0000p-65L, 0xe7c33c16b29efc72p-114L},
    {0xa3d70a0000000000p-64L, 0xe47fbefcd4d20000p-65L, -0xce9ed1360867ffabp-113L},
    {0xa3065e0000000000p-64L, 0xe70d79242fa00000p-65L, -0xfa282d2efcda0ae2p-114L},
    {0xa237c30000000000p-64L, 0xe997f478075e0000p-65L, 0xbd1ef64992349cd8p-113L},
    {0xa16b310000000000p-64L, 0xec1f39c0517a0000p-65L, 0xfcd15c26d53f0b7ep-118L},
    {0xa0a0a10000000000p-64L, 0xeea34ef60e260000p-65L, -0x9fc8ceee946c57a9p-113L},
    {0x9fd80a0000000000p-64L, 0xf12440cbe3620000p-65L, -0xcf0a1385d3805879p-113L},
    {0x9f11660000000000p-64L, 0xf3a212beb43c0000p-65L, 0x8ab7da35a6765f41p-114L},
    {0x9e4cad0000000000p-64L, 0xf61ccf0634660000p-65L, 0xddee7749bb547b8fp-117L},
    {0x9d89d90000000000p-64L, 0xf89479bd78380000p-65L, -0xd99470308846bdd0p-115L},
    {0x9cc8e10000000000p-64L, 0xfb09210f81460000p-65L, -0xedc751d7ea90bfbcp-115L},
    {0x9c09c10000000000p-64L, 0xfd7ac333c79a0000p-65L, -0xa022828db78109c9p-113L},
    {0x9b4c700000000000p-64L, 0xffe96f02bfa60000p-65L, -0xd95341a7f846613ep-113L},
    {0x9a90e80000000000p-64L, 0x812a94ed2e880000p-64L, -0xe58e5b34af0a8b90p-119L},
    {0x99d7230000000000p-64L, 0x825efcaf49370000p-64L, -0xca9c33f263f2dd0ap-113L},
    {0x991f1a0000000000p-64L, 0x8391f368e6fa0000p-64L, 0x9a4af2fa3f784710p-114L},
    {0x9868c80000000000p-64L, 0x84c37a8ab9a90000p-64L, 0xc91fda95a9eea6bap-117L},
    {0x97b4260000000000p-64L, 0x85f3970129540000p-64L, 0xbda625ed77a2aa00p-115L},
    {0x97012e0000000000p-64L, 0x87224c328e640000p-64L, 0xbf7eae5de9940e8ep-113L},
    {0x964fda0000000000p-64L, 0x884f9da96a650000p-64L, -0xbe1c0f6f09da1a07p-117L},
    {0x95a0250000000000p-64L, 0x897b8d5e9f7e0000p-64L, 0x81e824d5f6afabc2p-114L},
    {0x94f2090000000000p-64L, 0x8aa61f1fa6af0000p-64L, 0xe2d8f353d010975dp-113L},
    {0x9445810000000000p-64L, 0x8bcf5524c4cd0000p-64L, 0x932060a58497f68dp-113L},
    {0x939a860000000000p-64L, 0x8cf7353b3e4c0000p-64L, -0xe8fa342df9d3735ep-113L},
    {0x92f1140000000000p-64L, 0x8e1dc02389e20000p-64L, -0xfdf6b0d7b603f941p-113L},
    {0x9249250000000000p-64L, 0x8f42fa3382070000p-64L, -0xd842755b41833628p-114L},
    {0x91a2b40000000000p-64L, 0x9066e624955c0000p-64L, -0xfc8afc3a79f956d0p-113L},
    {0x90fdbc0000000000p-64L, 0x918986cdf5fa0000p-64L, 0xa4b78da1f35d3cb2p-115L},
    {0x905a380000000000p-64L, 0x92aadf24c7bf0000p-64L, -0xd33fbc1add9a5130p-113L},
    {0x8fb8240000000000p-64L, 0x93caf0744d890000p-64L, -0x9a90f818f37d9c5bp-114L},
    {0x8f177a0000000000p-64L, 0x94e9bfb215840000p-64L, 0xbe95cd6987877b05p-113L},
    {0x8e78350000000000p-64L, 0x9607502e24750000p-64L, -0xae5855f04c328af8p-113L},
    {0x8dda520000000000p-64L, 0x9723a1bb20130000p-64L, 0x84154218694cc55cp-113L},
    {0x8d3dcb0000000000p-64L, 0x983eb9aa78860000p-64L, -0xe82537aeaff73dc8p-116L},
    {0x8ca29c0000000000p-64L, 0x995899d090ec0000p-64L, -0xec9faa9496f87d4ap-113L},
    {0x8c08c10000000000p-64L, 0x9a714418e70f0000p-64L, -0xf80a399b23c1a1bbp-116L},
    {0x8b70340000000000p-64L, 0x9b88be323a3e0000p-64L, -0xb6c45f83ca0ed723p-114L},
    {0x8ad8f30000000000p-64L, 0x9c9f0692b1510000p-64L, -0xca4777b3fbcec79cp-114L},
    {0x8a42f80000000000p-64L, 0x9db4231fffe10000p-64L, 0xd3f8ee47a30418dbp-113L},
    {0x89ae410000000000p-64L, 0x9ec812778ab80000p-64L, 0xcea083eeff058589p-114L},
    {0x891ac70000000000p-64L, 0x9fdadc948b7a0000p-64L, 0xa9f1d3c51fe02adep-114L},
    {0x8888890000000000p-64L, 0xa0ec7e6233960000p-64L, -0xab73694c4c1e11acp-114L},
    {0x87f7810000000000p-64L, 0xa1fcfe35ce740000p-64L, -0xc0d4d8bbb64b7b55p-113L},
    {0x8767ab0000000000p-64L, 0xa30c5ec4e2f60000p-64L, 0xa660b7eeceb3e67dp-113L},
    {0x86d9050000000000p-64L, 0xa41a9f1154470000p-64L, 0xe5057a883172c0dcp-115L},
    {0x864b8a0000000000p-64L, 0xa527c3dd81f60000p-64L, 0x91227c811a6f264dp-113L},
    {0x85bf370000000000p-64L, 0xa633ce3867720000p-64L, 0x88ea3c3d22224e10p-115L},
    {0x8534080000000000p-64L, 0xa73ec12dbade0000p-64L, -0x9234f650f0fcebf1p-113L},
    {0x84a9fa0000000000p-64L, 0xa8489df40b430000p-64L, 0xe24cb398e035704cp-113L},
    {0x8421080000000000p-64L, 0xa95169b2de2d0000p-64L, 0xeee77ca046b08cb3p-113L},
    {0x8399300000000000p-64L, 0xaa5923dccca50000p-64L, -0x85baaeb6845efb6ap-115L},
    {0x83126f0000000000p-64L, 0xab5fcde19f9d0000p-64L, 0xda87172c5b90c144p-115L},
    {0x828cc00000000000p-64L, 0xac656d2e6bcc0000p-64L, 0xd3092f1083db3db5p-113L},
    {0x8208210000000000p-64L, 0xad6a0169acfa0000p-64L, -0x801acbe194a555e2p-114L},
    {0x81848e0000000000p-64L, 0xae6d8e3760bb0000p-64L, 0xbc5f6e089a45f281p-113L},
    {0x8102040000000000p-64L, 0xaf70155920b40000p-64L, -0xa7f29f69f83134d7p-113L},
    {0x8080810000000000p-64L, 0xb07196a43c470000p-64L, 0x88abc7eeee101361p-113L},
};
// log1p(r) - r + r^2/2 - r^3/3 = r^4 (c0 + c1 r + ...), |r| <= 0.00390625:
// minimax, error below 2^-90 |r|.
constexpr long double kLogPoly[] = {-0x8000000000000000p-65L, 0xcccccccccccce99cp-66L, -0xaaaaaaaaaaab003bp-66L, 0x92492491c0c80db0p-66L, -0xfffffffe44419b8dp-67L, 0xe38fc972795786b5p-67L, -0xccce9d3673324b60p-67L};
constexpr long double kThirdHi = 0xaaaaaaaaaaaaaaabp-65L;
constexpr long double kThirdLo = -0xaaaaaaaaaaaaaaabp-130L;
// 1/ln 10 = hi + lo.
constexpr long double kInvLn10Hi = 0xde5bd8a937287195p-65L;
constexpr long double kInvLn10Lo = 0xd56eaabeb4cf70c9p-131L;

// pi/2 = kPio2_1 + kPio2_2 + kPio2_3, the first two of 48 bits so that
// k times each is exact for |k| < 2^16; 2/pi; pi/2 and pi as hi + lo.
constexpr long double kPio2_1 = 0xc90fdaa221690000p-63L;
constexpr long double kPio2_2 = -0xf72cece675d20000p-113L;
constexpr long double kPio2_3 = 0xdc1cd129024e088ap-167L;
constexpr long double kTwoOverPi = 0xa2f9836e4e44152ap-64L;
constexpr long double kPio2Hi = 0xc90fdaa22168c235p-63L;
constexpr long double kPio2Lo = -0xece675d1fc8f8cbbp-129L;
constexpr long double kPiHi = 0xc90fdaa22168c235p-62L;
constexpr long double kPiLo = -0xece675d1fc8f8cbbp-128L;
// -1/6, 1/120 and 1/24 as hi + lo.
constexpr long double kSin1Hi = -0xaaaaaaaaaaaaaaabp-66L;
constexpr long double kSin1Lo = 0xaaaaaaaaaaaaaaabp-131L;
constexpr long double kSin2Hi = 0x8888888888888889p-70L;
constexpr long double kSin2Lo = -0xeeeeeeeeeeeeeeefp-135L;
constexpr long double kCos2Hi = 0xaaaaaaaaaaaaaaabp-68L;
constexpr long double kCos2Lo = -0xaaaaaaaaaaaaaaabp-133L;
// sin x - x + x^3/6 - x^5/120 = x^7 (c0 + c1 z + ...), z = x^2 <= (pi/4)^2:
// minimax, error below 2^-76 |x|.
constexpr long double kSinPoly[] = {-0xd00d00d00d00c957p-76L, 0xb8ef1d2ab61b0240p-82L, -0xd7322b3f3d606b5ep-89L, 0xb0922fd9cb2a9558p-96L, -0xd73e24fe08159ac1p-104L, 0xc91dcc931175e1d0p-112L};
// cos x - 1 + x^2/2 - x^4/24 = x^6 (c0 + c1 z + ...): minimax, error
// below 2^-74.
constexpr long double kCosPoly[] = {-0xb60b60b60b60a61ep-73L, 0xd00d00d00cb82d92p-79L, -0x93f27dbb43e30c02p-85L, 0x8f76c697c9b6a7a7p-92L, -0xc9c9e4590fdd97c4p-100L, 0xd580c67bdf7a58e8p-108L};
// The bits of 2/pi after the point, 32 to a word, most significant
// first: 2/pi = sum kTwoOverPiBits[i] 2^(-32 (i + 1)).
constexpr uint32_t kTwoOverPiBits[518] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
    0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
    0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
    0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
    0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
    0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d, 0xa9e39161, 0x5ee61b08,
    0x6599855f, 0x14a06840, 0x8dffd880, 0x4d732731, 0x06061556, 0xca73a8c9,
    0x60e27bc0, 0x8c6b47c4, 0x19c367cd, 0xdce8092a, 0x8359c476, 0x8b961ca6,
    0xddaf44d1, 0x5719053e, 0xa5ff0705, 0x3f7e33e8, 0x32c2de4f, 0x98327dbb,
    0xc33d26ef, 0x6b1e5ef8, 0x9f3a1f35, 0xcaf27f1d, 0x87f12190, 0x7c7c246a,
    0xfa6ed577, 0x2d30433b, 0x15c614b5, 0x9d19c3c2, 0xc4ad414d, 0x2c5d000c,
    0x467d862d, 0x71e39ac6, 0x9b006233, 0x7cd2b497, 0xa7b4d555, 0x37f63ed7,
    0x1810a3fc, 0x764d2a9d, 0x64abd770, 0xf87c6357, 0xb07ae715, 0x175649c0,
    0xd9d63b38, 0x84a7cb23, 0x24778ad6, 0x23545ab9, 0x1f001b0a, 0xf1dfce19,
    0xff319f6a, 0x1e666157, 0x9947fbac, 0xd87f7eb7, 0x652289e8, 0x3260bfe6,
    0xcdc4ef09, 0x366cd43f, 0x5dd7de16, 0xde3b5892, 0x9bde2822, 0xd2e88628,
    0x4d58e232, 0xcac616e3, 0x08cb7de0, 0x50c017a7, 0x1df35be0, 0x1834132e,
    0x62128301, 0x48835b8e, 0xf57fb0ad, 0xf2e91e43, 0x4a48d367, 0x10d8ddaa,
    0x425faece, 0x616aa428, 0x0ab499d3, 0xf2a6067f, 0x775c83c2, 0xa3883c61,
    0x78738a5a, 0x8cafbdd7, 0x6f63a62d, 0xcbbff4ef, 0x818d67c1, 0x2645ca55,
    0x36d9cad2, 0xa8288d61, 0xc277c912, 0x1426049b, 0x4612c459, 0xc444c5c8,
    0x91b24df3, 0x1700ad43, 0xd4e54929, 0x10d5fdfc, 0xbe00cc94, 0x1eeece70,
    0xf53e1380, 0xf1ecc3e7, 0xb328f8c7, 0x9405933e, 0x71c1b309, 0x2ef3450b,
    0x9c12887b, 0x20ab9fb5, 0x2ec29247, 0x2f327b6d, 0x550c90a7, 0x721fe76b,
    0x96cb314a, 0x1679e279, 0x4189dff4, 0x9794e884, 0xe6e29731, 0x996bed88,
    0x365f5f0e, 0xfdbbb49a, 0x486ca467, 0x42727132, 0x5d8db815, 0x9f09e5bc,
    0x25318d39, 0x74f71c05, 0x30010c0d, 0x68084b58, 0xee2c90aa, 0x4702e774,
    0x24d6bda6, 0x7df77248, 0x6eef169f, 0xa6948ef6, 0x91b45153, 0xd1f20acf,
    0x3398207e, 0x4bf56863, 0xb25f3edd, 0x035d407f, 0x89852952, 0x55c06437,
    0x10d86d32, 0x4832754c, 0x5bd4714e, 0x6e5445c1, 0x090b69f5, 0x2ad56614,
    0x9d072750, 0x045ddb3b, 0xb4c576ea, 0x17f9877d, 0x6b49ba27, 0x1d296996,
    0xacccc654, 0x14ad6ae2, 0x9089d988, 0x50722cbe, 0xa4049407, 0x777030f3,
    0x27fc00a8, 0x71ea49c2, 0x663de064, 0x83dd9797, 0x3fa3fd94, 0x438c860d,
    0xde41319d, 0x39928c70, 0xdde7b717, 0x3bdf082b, 0x3715a080, 0x5c93805a,
    0x921110d8, 0xe80faf80, 0x6c4bffdb, 0x0f903876, 0x185915a5, 0x62bbcb61,
    0xb989c7bd, 0x401004f2, 0xd2277549, 0xf6b6ebbb, 0x22dbaa14, 0x0a2f2689,
    0x76836433, 0x3b091a94, 0x0eaa3a51, 0xc2a31dae, 0xedaf1226, 0x5c4dc26d,
    0x9c7a2d97, 0x56c0833f, 0x03f6f009, 0x8c402b99, 0x316d07b4, 0x3915200c,
    0x5bc3d8c4, 0x92f54bad, 0xc6a5ca4e, 0xcd37a736, 0xa9e69492, 0xab6842dd,
    0xde6319ef, 0x8c76528b, 0x6837dbfc, 0xaba1ae31, 0x15dfa1ae, 0x00dafb0c,
    0x664d64b7, 0x05ed3065, 0x29bf5657, 0x3aff47b9, 0xf96af3be, 0x75df9328,
    0x3080abf6, 0x8c6615cb, 0x040622fa, 0x1de4d9a4, 0xb33d8f1b, 0x5709cd36,
    0xe9424ea4, 0xbe13b523, 0x331aaaf0, 0xa8654fa5, 0xc1d20f3f, 0x0bcd785b,
    0x76f92304, 0x8b7b7217, 0x8953a6c6, 0xe26e6f00, 0xebef584a, 0x9bb7dac4,
    0xba66aacf, 0xcf761d02, 0xd12df1b1, 0xc1998c77, 0xadc3da48, 0x86a05df7,
    0xf480c62f, 0xf0ac9aec, 0xddbc5c3f, 0x6dded01f, 0xc790b6db, 0x2a3a25a3,
    0x9aaf0093, 0x53ad0457, 0xb6b42d29, 0x7e804ba7, 0x07da0eaa, 0x76a1597b,
    0x2a12162d, 0xb7dcfde5, 0xfafedb89, 0xfdbe896c, 0x76e4fca9, 0x0670803e,
    0x156e85ff, 0x87fd073e, 0x28336761, 0x86182aea, 0xbd4dafe7, 0xb36e6d8f,
    0x3967955b, 0xbf3148d7, 0x8416df30, 0x432dc735, 0x6125ce70, 0xc9b8cb30,
    0xfd6cbfa2, 0x00a4e46c, 0x05a0dd5a, 0x476f21d2, 0x1262845c, 0xb9496170,
    0xe0566b01, 0x52993755, 0x50b7d51e, 0xc4f1335f, 0x6e13e430, 0x5da92e85,
    0xc3b21d36, 0x32a1a4b7, 0x08d4b1ea, 0x21f716e4, 0x698f77ff, 0x2780030c,
    0x2d408da0, 0xcd4f99a5, 0x20d3a2b3, 0x0a5d2f42, 0xf9b4cbda, 0x11d0be7d,
    0xc1db9bbd, 0x17ab81a2, 0xca5c6a08, 0x17552e55, 0x0027f014, 0x7f8607e1,
    0x640b148d, 0x4196debe, 0x872afdda, 0xb6256b34, 0x897bfef3, 0x059ebfb9,
    0x4f6a68a8, 0x2a4a5ac4, 0x4fbcf82d, 0x985ad795, 0xc7f48d4d, 0x0da63a20,
    0x5f57a4b1, 0x3f149538, 0x800120cc, 0x86dd71b6, 0xdec9f560, 0xbf11654d,
    0x6b0701ac, 0xb08cd0c0, 0xb2485551, 0x0efb1ec3, 0x72953b06, 0xa33540c0,
    0x7bdc06cc, 0x45e0fa29, 0x4ec8cad6, 0x41f3e8de, 0x647cd864, 0x9b31bed9,
    0xc397a4d4, 0x5877c5e3, 0x6913daf0, 0x3c3aba46, 0x18465f75, 0x55f5bdd2,
    0xc6926e5d, 0x2eaced44, 0x0e423e1c, 0x87c461e9, 0xfd29f3d6, 0xe7ca7c22,
    0x35916fc5, 0xe0088dd7, 0xffe26a6e, 0xc6fdb0c1, 0x0893745d, 0x7cb2ad6b,
    0x9d6ecd7b, 0x723e6a11, 0xc6a9cff7, 0xdf7329ba, 0xc9b55100, 0xb70db2e2,
    0x24ba7460, 0x7de58ad8, 0x742c150d, 0x0c188194, 0x667e1629, 0x01767a9f,
    0xbefdfdef, 0x4556367e, 0xd913d9ec, 0xb9ba8bfc, 0x97c427a8, 0x31c36ef1,
    0x36c59456, 0xa8d8b5a8, 0xb40ecccf, 0x2d891234, 0x576f8956, 0x2ce3ce99,
    0xb920d6aa, 0x5e6b9c2a, 0x3ecc5f11, 0x4a0bfdfb, 0xf4e16d3b, 0x8e2c86e2,
    0x84d4e9a9, 0xb4fcd1ee, 0xefc9352e, 0x61392f44, 0x2138c8d9, 0x1b0afc81,
    0x6a4afbd8, 0x1c2f84b4, 0x538c994e, 0xcc2254dc, 0x552ad6c6, 0xc096190b,
    0xb8701a64, 0x9569605a, 0x26ee523f, 0x0f117f11, 0xb5f4f5cb, 0xfc2dbc34,
    0xeebc34cc, 0x5de8605e, 0xdd9b8e67, 0xef3392b8, 0x17c99b58, 0x61bc57e1,
    0xc6835110, 0x3ed84871, 0xdddd1c2d, 0xa118af46, 0x2c21d7f3, 0x59987ad9,
    0xc0549efa, 0x864ffc06, 0x56ae79e5, 0x36228922, 0xad38dc93, 0x67aae855,
    0x3826829b, 0xe7caa40d, 0x51b13399, 0x0ed7a948, 0x0569f0b2, 0x65a7887f,
    0x974c8836, 0xd1f9b392, 0x214a827b, 0x21cf98dc, 0x9f405547, 0xdc3a74e1,
    0x42eb67df, 0x9dfe5fd4, 0x5ea4677b, 0x7aacbaa2, 0xf6552388, 0x2b55ba41,
    0x086e5986, 0x2a218347, 0x39e6e389, 0xd49ee540, 0xfb49e956, 0xffca0f1c,
    0x8a59c52b, 0xfa94c5c1, 0xd3cfc50f, 0xae5adb86, 0xc5476243, 0x853b8621,
    0x94792c87, 0x61107b4c, 0x2a1a2c80, 0x12bf4390, 0x2688893c, 0x78e4c4a8,
    0x7bdbe5c2, 0x3ac4eaf4, 0x268a67f7, 0xbf920d2b, 0xa365b193, 0x3d0b7cbd,
    0xdc51a463, 0xdd27dde1, 0x6919949a, 0x9529a828, 0xce68b4ed, 0x09209f44,
    0xca984e63, 0x8270237c, 0x7e32b90f, 0x8ef5a7e7, 0x561408f1, 0x212a9db5,
    0x4d7e6f51, 0x19a5abf9, 0xb5d6df82, 0x61dd9602, 0x36169f3a, 0xc4a1a283,
    0x6ded727a, 0x8d39a9b8, 0x825c326b, 0x5b2746ed, 0x34007700, 0xd255f4fc,
    0x4d590180, 0x71e0e13f,
};

// atan(i/16) = hi + lo, i = 0..16.
constexpr long double kAtanTable[17][2] = {
    {0.0L, 0.0L},
    {0xffaaddb967ef4e37p-68L, -0xd361b48fc747cabbp-134L},
    {0xfeadd4d5617b6e33p-67L, -0xdda19d8305ddc422p-133L},
    {0xbdcbda5e72d81134p-66L, 0xf6169f103938e90fp-131L},
    {0xfadbafc96406eb15p-66L, 0xdb8f3debef442fcbp-131L},
    {0x9b13b9b83f5e5e6ap-65L, -0xe9512d9cb6143360p-131L},
    {0xb7b0ca0f26f78474p-65L, -0xeab9bdba460376fap-130L},
    {0xd327761e611fe5b6p-65L, 0x84f92bd2003ce26dp-130L},
    {0xed63382b0dda7b45p-65L, 0xdfc88bd978751a07p-130L},
    {0x832bf4a6d9867e2ap-64L, 0x96d41396c34a2b82p-129L},
    {0x8f005d5ef7f59f9bp-64L, 0xb906bc2ccb886e8fp-129L},
    {0x9a2f80e671bdda20p-64L, 0x844df1c4409fe77ap-129L},
    {0xa4bc7d1934f70924p-64L, 0xcd43f9522bed64f7p-131L},
    {0xaeac4c38b4d8c080p-64L, 0xa392f179f2903850p-131L},
    {0xb8053e2bc2319e74p-64L, -0xd3496ab7bd6eef0bp-130L},
    {0xc0ce85b8ac526641p-64L, -0xec453a7722da0bb6p-129L},
    {0xc90fdaa22168c235p-64L, -0xece675d1fc8f8cbbp-130L},
};
// atan v - v = v^3 (c0 + c1 t + ...), t = v^2, |v| <= 1/32: minimax,
// error below 2^-76 |v|.
constexpr long double kAtanPoly[] = {-0xaaaaaaaaaaaaaaabp-65L, 0xccccccccccccca0fp-66L, -0x9249249248dd9b76p-66L, 0xe38e38dcf4478845p-67L, -0xba2e63e4bc4aeeddp-67L, 0x9d141cf1be6a7a51p-67L};
// END GENERATED CONSTANTS

constexpr long double kInf = __builtin_infl();
constexpr long double kNaN = __builtin_nanl("");

// ------------------------------------------------------------------ bits

// A long double is a 64-bit significand with its leading bit explicit (the
// first 8 bytes) and a sign and 15-bit biased exponent (the next 2), on
// i686 and x86-64 alike; the padding after them is not read.
uint64_t significand_of(long double x) {
  uint64_t m;
  std::memcpy(&m, &x, sizeof m);
  return m;
}

unsigned sign_exponent_of(long double x) {
  uint16_t se;
  std::memcpy(&se, reinterpret_cast<const unsigned char*>(&x) + 8, sizeof se);
  return se;
}

long double from_bits(uint64_t m, unsigned sign_exponent) {
  long double x = 0.0L;
  const uint16_t se = static_cast<uint16_t>(sign_exponent);
  std::memcpy(&x, &m, sizeof m);
  std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &se, sizeof se);
  return x;
}

// 2^n for -16382 <= n <= 16383.
long double pow2(int n) { return from_bits(0x8000000000000000ULL, static_cast<unsigned>(n + 16383)); }

// y 2^m, rounded once: for a result below the normal range the first
// factor keeps it normal and exact and the second rounds;
// -16510 <= m <= 32766.
long double scale(long double y, int m) {
  if (m > 16383) return y * pow2(16383) * pow2(m - 16383);
  if (m < -16382) return y * pow2(m + 128) * pow2(-128);
  return y * pow2(m);
}

bool is_nan(long double x) { return x != x; }
bool sign_bit(long double x) { return (sign_exponent_of(x) & 0x8000U) != 0; }
long double abs_of(long double x) { return __builtin_fabsl(x); }

// floor(log2 |x|) for finite x != 0, subnormals included.
int exponent_of(long double x) {
  const int e = static_cast<int>(sign_exponent_of(x) & 0x7FFFU);
  if (e != 0) return e - 16383;
  return -16382 - __builtin_clzll(significand_of(x));
}

// x 2^n exactly, for a result in the normal range.
long double times_pow2(long double x, int n) {
  const int half = n / 2;
  return x * pow2(half) * pow2(n - half);
}

// The integer nearest to x (ties to even) for |x| < 2^62, as a long double
// and as an integer: x + 1.5 * 2^63 lies in [2^63, 2^64), where the spacing
// of long doubles is 1, and its significand is 1.5 * 2^63 + the integer.
struct Nearest {
  long double value;
  int64_t integer;
};

constexpr long double kRoundMagic = 0xc000000000000000p0L;  // 1.5 * 2^63
Nearest nearest_integer(long double x) {
  const long double s = x + kRoundMagic;
  return {s - kRoundMagic, static_cast<int64_t>(significand_of(s) - 0xc000000000000000ULL)};
}

// The root of x >= 0, correctly rounded (fsqrt).
long double root(long double x) {
  long double r;
  __asm__("fsqrt" : "=t"(r) : "0"(x));
  return r;
}

// (hi + lo) 2^m rounded once, hi + lo a normalised double-word near 1:
// below the normal range, hi 2^m rounded to the subnormal spacing is moved
// by one spacing when the rest of hi, with lo, passes half of it.
long double scale_dw(long double hi, long double lo, int m) {
  if (m + exponent_of(hi) >= -16382) return scale(hi + lo, m);
  const long double a = scale(hi, m);
  const long double rest = (hi - times_pow2(a, -m)) + lo;  // the difference exact
  const long double half = pow2(-16446 - m);  // half the spacing, times 2^-m
  const long double spacing = from_bits(1, 0);  // 2^-16445
  if (rest > half) return a + spacing;
  if (rest < -half) return a - spacing;
  return a;
}

// ----------------------------------------------------------- double-word

struct Dw {
  long double hi;
  long double lo;
};

// a + b = s + e exactly.
Dw two_sum(long double a, long double b) {
  const long double s = a + b;
  const long double bb = s - a;
  const long double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// The same for |a| >= |b| (or a = 0).
Dw fast_two_sum(long double a, long double b) {
  const long double s = a + b;
  const long double e = b - (s - a);
  return {s, e};
}

// a = hi + lo, each of at most 32 significant bits.
Dw split(long double a) {
  const long double c = 0x100000001p0L * a;  // 2^32 + 1
  const long double hi = c - (c - a);
  return {hi, a - hi};
}

// a b = p + e exactly, when no part under- or overflows.
Dw two_prod(long double a, long double b) {
  const long double p = a * b;
  const Dw x = split(a);
  const Dw y = split(b);
  const long double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
  return {p, e};
}

// n / d to about 2^-125 relative.
Dw divide(Dw n, Dw d) {
  const long double q = n.hi / d.hi;
  const Dw p = two_prod(q, d.hi);
  const long double r = (((n.hi - p.hi) - p.lo) + n.lo) - q * d.lo;
  return fast_two_sum(q, r / d.hi);
}

// a - b.
Dw subtract(Dw a, Dw b) {
  const Dw s = two_sum(a.hi, -b.hi);
  return fast_two_sum(s.hi, s.lo + (a.lo - b.lo));
}

long double rounded(Dw a) { return a.hi + a.lo; }

template <std::size_t N>
long double horner(const long double (&c)[N], long double x) {
  long double p = c[N - 1];
  for (std::size_t i = N - 1; i-- > 0;) p = p * x + c[i];
  return p;
}

// ------------------------------------------------------------- exponential

// e^x = 2^m (hi + lo) to about 2^-84 relative, for |xh| <= 11400 and
// |xl| <= ulp(xh): x = n ln2/32 + r with n = 32 m + j and |r| <= ln2/64,
// e^x = 2^m 2^(j/32) (1 + expm1 r).
struct ExpParts {
  int m;
  long double hi;
  long double lo;
};

// e^r - 1 for r = r.hi + r.lo, |r| <= ln2/64, in two words: r + r^2/2 in
// two words, the rest r^3 P(r) and r.lo r.hi in one.
Dw expm1_small(Dw r) {
  const Dw z = two_prod(r.hi, r.hi);
  const long double tail = z.hi * r.hi * horner(kExpPoly, r.hi);
  const Dw s = fast_two_sum(r.hi, 0.5L * z.hi);
  return fast_two_sum(s.hi, s.lo + (0.5L * z.lo + (tail + (r.lo + r.lo * r.hi))));
}

constexpr long double kExpSmall = 0.0108L;  // below ln2/64

ExpParts exp_core(long double xh, long double xl) {
  const Nearest nearest = nearest_integer(xh * kExpInvL);
  const long double n = nearest.value;
  const int ni = static_cast<int>(nearest.integer);
  const long double r_hi = xh - n * kExpL1;  // exact: n kExpL1 is, and is near xh
  const Dw p = expm1_small(two_sum(r_hi, xl - n * kExpL2));
  const int j = ni & 31;
  const int m = (ni - j) / 32;
  const long double th = kExpTable[j][0];
  const long double tl = kExpTable[j][1];
  const Dw a = two_prod(th, p.hi);
  const Dw s = fast_two_sum(th, a.hi);
  const Dw e = fast_two_sum(s.hi, s.lo + (a.lo + (th * p.lo + (tl + tl * p.hi))));
  return {m, e.hi, e.lo};
}

// e^x - 1 as a double-word for |x| <= 11000.
Dw expm1_dw(long double x) {
  if (abs_of(x) <= kExpSmall) return expm1_small({x, 0.0L});
  const ExpParts e = exp_core(x, 0.0L);
  const long double f = pow2(e.m);
  const Dw d = two_sum(e.hi * f, -1.0L);
  return fast_two_sum(d.hi, d.lo + e.lo * f);
}

// --------------------------------------------------------------- logarithm

// a + b + log1p(r) for |r| <= 0.0039, a exact and |b| small beside it:
// log1p(r) = r - r^2/2 + r^3/3 + r^4 P(r), the first three in two words.
Dw log_sum(long double a, long double b, Dw r) {
  const Dw z = two_prod(r.hi, r.hi);
  Dw c3 = two_prod(z.hi, r.hi);
  c3.lo += z.lo * r.hi;
  Dw t3 = two_prod(c3.hi, kThirdHi);
  t3.lo += c3.hi * kThirdLo + c3.lo * kThirdHi;
  const long double tail = z.hi * z.hi * horner(kLogPoly, r.hi);
  const Dw s1 = two_sum(a, r.hi);
  const Dw s2 = two_sum(s1.hi, -0.5L * z.hi);
  const Dw s3 = two_sum(s2.hi, t3.hi);
  const long double small = (((b + (r.lo - r.lo * r.hi)) + tail) + t3.lo) - 0.5L * z.lo;
  return fast_two_sum(s3.hi, ((small + s3.lo) + s2.lo) + s1.lo);
}

// log(x + c) in two words, to about 2^-86 relative (near x = 1 too, where
// r is exact), for finite x > 0 and |c| <= ulp(x). x = 2^k m, m in [1, 2) (or just below 1),
// j = m's nearest multiple of 1/128, G ~ 1/(1 + j/128) of 24 bits:
// log x = k ln2 - log G + log1p(r), r = m G - 1 exact in two words.
Dw log_core(long double x, long double c) {
  const long double correction = c / x;  // log(x + c) - log(x), to 2^-128
  int k;
  uint64_t bits = significand_of(x);
  int field = static_cast<int>(sign_exponent_of(x) & 0x7FFFU);
  if (field == 0) {  // subnormal
    const long double y = x * 0x1p64L;
    bits = significand_of(y);
    field = static_cast<int>(sign_exponent_of(y) & 0x7FFFU);
    k = field - 16383 - 64;
  } else {
    k = field - 16383;
  }
  unsigned m_field = 16383;  // m in [1, 2)
  unsigned j = (static_cast<unsigned>(bits >> 55) - 255U) >> 1;
  if (j == 128) {  // m near 2: m/2 near 1, G = 1
    j = 0;
    k += 1;
    m_field = 16382;
  }
  const long double m = from_bits(bits, m_field);
  const long double mh = from_bits(bits & 0xFFFFFFFF00000000ULL, m_field);
  const long double ml = m - mh;
  const long double g = kLogTable[j][0];
  // mh g and ml g are exact (32 + 24 bits), and so is mh g - 1.
  const Dw r = two_sum(mh * g - 1.0L, ml * g);
  const long double kk = static_cast<long double>(k);
  return log_sum(kk * kLn2Hi + kLogTable[j][1],  // exact: multiples of 2^-48
                 (kk * kLn2Lo + kLogTable[j][2]) + correction, r);
}

// 0 for a finite y that is not an integer, 1 for an odd and 2 for an even
// one.
int integer_kind(long double y) {
  if (y == 0.0L) return 2;
  const int e = exponent_of(y);
  if (e < 0) return 0;
  if (e >= 64) return 2;
  const uint64_t bits = significand_of(y);
  const int fraction = 63 - e;
  if (fraction > 0 && (bits << (64 - fraction)) != 0) return 0;
  return ((bits >> fraction) & 1U) ? 1 : 2;
}

// ------------------------------------------------------------ trigonometry

// x = (4 n + quadrant) pi/2 + r, |r| <= pi/4 (and a little), r in two words.
struct Reduced {
  Dw r;
  unsigned quadrant;
};

// |x| < 2^15: k = nearest integer to x 2/pi, below 2^15, and x - k pi/2 with
// pi/2 in three parts, the first two products exact.
Reduced reduce_small(long double x) {
  const Nearest nearest = nearest_integer(x * kTwoOverPi);
  const long double k = nearest.value;
  const long double r1 = x - k * kPio2_1;  // exact
  const Dw r2 = two_sum(r1, -(k * kPio2_2));
  const Dw r3 = two_sum(r2.hi, -(k * kPio2_3));
  const Dw r = fast_two_sum(r3.hi, r3.lo + r2.lo);
  return {r, static_cast<unsigned>(nearest.integer & 3)};
}

unsigned bit_at(const uint32_t* p, int position) {
  if (position < 0) return 0;
  return (p[position >> 5] >> (position & 31)) & 1U;
}

// The 64 bits of p at positions top, top - 1, ..., top - 63.
uint64_t bits_below(const uint32_t* p, int top) {
  uint64_t v = 0;
  for (int i = 0; i < 64; ++i) v = (v << 1) | bit_at(p, top - i);
  return v;
}

// |x| >= 2^15 (Payne and Hanek): |x| = M 2^E, M of 64 bits; |x| 2/pi mod 4
// from the product of M with the 256 bits of 2/pi from the first whose
// product with M can reach below 4, in 32-bit integer pieces (exact); the
// bits of 2/pi left out after them change the result by less than 2^-159.
Reduced reduce_large(long double x) {
  const uint64_t bits = significand_of(x);
  const int E = exponent_of(x) - 63;
  const int i0 = E >= 2 ? (E - 2) / 32 : 0;
  const int d = E - 32 * i0;
  // p = M times the words i0 .. i0 + 7 of 2/pi, as a 320-bit integer in
  // 32-bit limbs, least significant first; its bit at position i weighs
  // 2^(i + d - 256).
  uint32_t p[10] = {};
  bool negative = false;
  const uint32_t mb[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  for (int i = 0; i < 2; ++i) {
    uint64_t carry = 0;
    for (int k = 0; k < 8; ++k) {
      const uint64_t t = static_cast<uint64_t>(kTwoOverPiBits[i0 + 7 - k]) * mb[i] + p[i + k] + carry;
      p[i + k] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    p[i + 8] = static_cast<uint32_t>(carry);
  }
  const int unit = 256 - d;  // the position of the bit that weighs 1
  unsigned quadrant = bit_at(p, unit) | (bit_at(p, unit + 1) << 1);
  if (bit_at(p, unit - 1)) {
    // fraction >= 1/2: the next integer, and 1 - fraction, which are the
    // bits below unit of -p modulo 2^320.
    quadrant = (quadrant + 1) & 3U;
    uint64_t carry = 1;
    for (uint32_t& limb : p) {
      const uint64_t t = static_cast<uint64_t>(~limb) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    negative = true;
  }
  int top = unit - 1;  // the leading 1 of the fraction
  while (top >= 0 && !bit_at(p, top)) --top;
  if (top < 0) return {{0.0L, 0.0L}, quadrant};
  // fraction = f0 2^(top - 63 - unit) + f1 2^(top - 127 - unit) + the rest
  const uint64_t f0 = bits_below(p, top);
  const uint64_t f1 = bits_below(p, top - 64);
  const long double fh = from_bits(f0, static_cast<unsigned>(16383 + top - unit));
  const long double fl = static_cast<long double>(f1) * pow2(top - 127 - unit);  // exact
  Dw r = two_prod(fh, kPio2Hi);
  r = fast_two_sum(r.hi, r.lo + (fh * kPio2Lo + fl * kPio2Hi));
  if (negative) r = {-r.hi, -r.lo};
  return {r, quadrant};
}

Reduced reduce(long double x) {
  if (abs_of(x) < 32768.0L) return reduce_small(x);
  Reduced a = reduce_large(abs_of(x));
  if (x < 0.0L) {
    a.r = {-a.r.hi, -a.r.lo};
    a.quadrant = (4U - a.quadrant) & 3U;
  }
  return a;
}

// sin(x + y) for |x| <= pi/4, |y| <= ulp(x): x - x^3/6 + x^5/120 in two
// words, the rest x^7 P(x^2) and y cos x in one.
Dw sin_kernel(Dw r) {
  const long double x = r.hi;
  const long double y = r.lo;
  const Dw z = two_prod(x, x);
  Dw x3 = two_prod(z.hi, x);
  x3.lo += z.lo * x;
  Dw t3 = two_prod(x3.hi, kSin1Hi);
  t3.lo += x3.hi * kSin1Lo + x3.lo * kSin1Hi;
  Dw x5 = two_prod(x3.hi, z.hi);
  x5.lo += x3.hi * z.lo + x3.lo * z.hi;
  Dw t5 = two_prod(x5.hi, kSin2Hi);
  t5.lo += x5.hi * kSin2Lo + x5.lo * kSin2Hi;
  const long double tail = x5.hi * z.hi * horner(kSinPoly, z.hi);
  const long double yc = y - (y * z.hi) * (0.5L - z.hi * kCos2Hi);
  const Dw s = fast_two_sum(x, t3.hi);
  const Dw u = fast_two_sum(s.hi, t5.hi);
  return fast_two_sum(u.hi, u.lo + (s.lo + (t3.lo + (t5.lo + (tail + yc)))));
}

// cos(x + y) likewise: 1 - x^2/2 + x^4/24 in two words.
Dw cos_kernel(Dw r) {
  const long double x = r.hi;
  const long double y = r.lo;
  const Dw z = two_prod(x, x);
  const Dw a = fast_two_sum(1.0L, -0.5L * z.hi);
  Dw z2 = two_prod(z.hi, z.hi);
  z2.lo += (2.0L * z.hi) * z.lo;
  Dw t = two_prod(z2.hi, kCos2Hi);
  t.lo += z2.hi * kCos2Lo + z2.lo * kCos2Hi;
  const long double tail = z2.hi * z.hi * horner(kCosPoly, z.hi);
  const long double yc = -(y * x) * (1.0L + z.hi * kSin1Hi);
  const Dw c = fast_two_sum(a.hi, t.hi);
  return fast_two_sum(c.hi, c.lo + (a.lo + (-0.5L * z.lo + (t.lo + (tail + yc)))));
}

// ------------------------------------------------------------ inverse trig

// atan(u) for 0 <= u <= 1 in two words: c = i/16 nearest to u,
// atan u = atan c + atan v, v = (u - c)/(1 + u c), |v| <= 1/32.
Dw atan_kernel(Dw u) {
  const Nearest nearest = nearest_integer(u.hi * 16.0L);
  const int i = static_cast<int>(nearest.integer);
  const long double c = nearest.value * 0.0625L;
  Dw v;
  if (u.hi < 0x1p-40L) {  // i = 0 and no division
    v = u;
  } else {
    const Dw num = two_sum(u.hi - c, u.lo);  // u.hi - c exact
    const Dw uc = two_prod(u.hi, c);
    Dw den = fast_two_sum(1.0L, uc.hi);
    den.lo += uc.lo + u.lo * c;
    v = divide(num, den);
  }
  const long double t = v.hi * v.hi;
  const long double tail = v.hi * t * horner(kAtanPoly, t);
  const Dw s = two_sum(kAtanTable[i][0], v.hi);
  return fast_two_sum(s.hi, s.lo + (kAtanTable[i][1] + (v.lo + tail)));
}

constexpr Dw kPio2 = {kPio2Hi, kPio2Lo};
constexpr Dw kPi = {kPiHi, kPiLo};

// atan(n/d) in [0, pi/2] for n, d >= 0, not both 0, max(n, d) in [2^-100, 2].
Dw atan_ratio(Dw n, Dw d) {
  const bool swapped = n.hi > d.hi;
  if (swapped) {
    const Dw t = n;
    n = d;
    d = t;
  }
  Dw u;
  if (n.hi == 0.0L) {
    u = {0.0L, 0.0L};
  } else if (n.hi < d.hi * 0x1p-80L) {
    u = {n.hi / d.hi, 0.0L};
  } else {
    u = divide(n, d);
  }
  const Dw a = atan_kernel(u);
  return swapped ? subtract(kPio2, a) : a;
}

// sqrt(w) in two words, w >= 0.
Dw root_dw(Dw w) {
  const long double s = root(w.hi);
  if (s == 0.0L) return {0.0L, 0.0L};
  const Dw p = two_prod(s, s);
  return fast_two_sum(s, (((w.hi - p.hi) - p.lo) + w.lo) / (2.0L * s));
}

// sqrt((1 - a)(1 + a)) for 0 <= a <= 1, in two words.
Dw cofactor(long double a) {
  Dw w;
  if (a <= 0.5L) {
    const Dw z = two_prod(a, a);
    w = fast_two_sum(1.0L, -z.hi);
    w.lo -= z.lo;
  } else {
    const long double m = 1.0L - a;  // exact
    const Dw p = fast_two_sum(1.0L, a);
    w = two_prod(m, p.hi);
    w.lo += m * p.lo;
  }
  return root_dw(w);
}

}  // namespace

// ------------------------------------------------------------------ public

long double exp(long double x) {
  if (is_nan(x)) return x;
  if (x > 11357.0L) return kInf;   // ln(max) = 11356.52...
  if (x < -11400.0L) return 0.0L;  // below half the least subnormal
  const ExpParts e = exp_core(x, 0.0L);
  return scale_dw(e.hi, e.lo, e.m);
}

long double expm1(long double x) {
  if (is_nan(x)) return x;
  if (abs_of(x) < 0x1p-65L) return x;
  if (x > 11000.0L) return exp(x);
  if (x < -46.0L) return -1.0L;  // e^x < 2^-65
  return rounded(expm1_dw(x));
}

long double log(long double x) {
  if (is_nan(x)) return x;
  if (x < 0.0L) return kNaN;
  if (x == 0.0L) return -kInf;
  if (x == kInf) return x;
  return rounded(log_core(x, 0.0L));
}

long double log10(long double x) {
  if (is_nan(x)) return x;
  if (x < 0.0L) return kNaN;
  if (x == 0.0L) return -kInf;
  if (x == kInf) return x;
  const Dw l = log_core(x, 0.0L);
  const Dw p = two_prod(l.hi, kInvLn10Hi);
  return p.hi + (p.lo + (l.hi * kInvLn10Lo + l.lo * kInvLn10Hi));
}

long double log1p(long double x) {
  if (is_nan(x)) return x;
  if (x < -1.0L) return kNaN;
  if (x == -1.0L) return -kInf;
  if (x == kInf) return x;
  if (abs_of(x) < 0x1p-65L) return x;
  // Near 0, x itself is r; further out log(u) + c/u with 1 + x = u + c,
  // where c/u (rounded) is small beside the result.
  if (abs_of(x) < 0x1p-9L) return rounded(log_sum(0.0L, 0.0L, {x, 0.0L}));
  const Dw u = two_sum(1.0L, x);
  return rounded(log_core(u.hi, u.lo));
}

// C99 F.9.4.4 for the special cases; otherwise e^(y log|x|) with log|x| in
// two words and y log|x| as an exact product plus y times the low word.
long double pow(long double x, long double y) {
  if (y == 0.0L || x == 1.0L) return 1.0L;
  if (is_nan(x) || is_nan(y)) return kNaN;
  const long double ax = abs_of(x);
  if (abs_of(y) == kInf) {
    if (ax == 1.0L) return 1.0L;
    return (ax < 1.0L) == (y > 0.0L) ? 0.0L : kInf;
  }
  const int kind = integer_kind(y);
  if (x == 0.0L) {
    if (y > 0.0L) return kind == 1 ? x : 0.0L;
    return kind == 1 ? 1.0L / x : kInf;
  }
  if (ax == kInf) {
    const long double v = y > 0.0L ? kInf : 0.0L;
    return x < 0.0L && kind == 1 ? -v : v;
  }
  if (x < 0.0L && kind == 0) return kNaN;
  const Dw l = log_core(ax, 0.0L);
  const long double estimate = y * l.hi;
  long double v;
  if (estimate > 11400.0L) {
    v = kInf;
  } else if (estimate < -11400.0L) {
    v = 0.0L;
  } else {
    Dw z = two_prod(y, l.hi);
    z.lo += y * l.lo;
    const ExpParts e = exp_core(z.hi, z.lo);
    v = scale_dw(e.hi, e.lo, e.m);
  }
  return x < 0.0L && kind == 1 ? -v : v;
}

long double sin(long double x) {
  if (is_nan(x)) return x;
  if (abs_of(x) == kInf) return kNaN;
  if (abs_of(x) < 0x1p-33L) return x;
  const Reduced a = reduce(x);
  const long double v = rounded((a.quadrant & 1U) ? cos_kernel(a.r) : sin_kernel(a.r));
  return (a.quadrant & 2U) ? -v : v;
}

long double cos(long double x) {
  if (is_nan(x)) return x;
  if (abs_of(x) == kInf) return kNaN;
  const Reduced a = reduce(x);
  const long double v = rounded((a.quadrant & 1U) ? sin_kernel(a.r) : cos_kernel(a.r));
  return ((a.quadrant + 1U) & 2U) ? -v : v;
}

long double tan(long double x) {
  if (is_nan(x)) return x;
  if (abs_of(x) == kInf) return kNaN;
  if (abs_of(x) < 0x1p-33L) return x;
  const Reduced a = reduce(x);
  const Dw s = sin_kernel(a.r);
  const Dw c = cos_kernel(a.r);
  if (a.quadrant & 1U) return rounded(divide({-c.hi, -c.lo}, s));
  return rounded(divide(s, c));
}

long double atan(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a < 0x1p-33L) return x;
  long double v;
  if (a <= 1.0L) {
    v = rounded(atan_kernel({a, 0.0L}));
  } else if (a > 0x1p70L) {
    v = kPio2Hi + (kPio2Lo - 1.0L / a);
  } else {
    v = rounded(subtract(kPio2, atan_kernel(divide({1.0L, 0.0L}, {a, 0.0L}))));
  }
  return x < 0.0L ? -v : v;
}

// C99 F.9.1.4 for zeros and infinities.
long double atan2(long double y, long double x) {
  if (is_nan(x) || is_nan(y)) return x + y;
  const long double ay = abs_of(y);
  const long double ax = abs_of(x);
  const bool left = sign_bit(x);
  Dw r;
  if (ay == 0.0L) {
    r = left ? kPi : Dw{0.0L, 0.0L};
  } else if (ax == 0.0L) {
    r = kPio2;
  } else if (ay == kInf) {
    r = ax != kInf ? kPio2 : left ? subtract(kPi, {0.5L * kPio2Hi, 0.5L * kPio2Lo})
                                  : Dw{0.5L * kPio2Hi, 0.5L * kPio2Lo};
  } else if (ax == kInf) {
    r = left ? kPi : Dw{0.0L, 0.0L};
  } else {
    // Both scaled by the same power of 2 so that the larger lies in [1, 2);
    // a ratio below 2^-80 needs no second word.
    const int ey = exponent_of(ay);
    const int ex = exponent_of(ax);
    const int top = ey > ex ? ey : ex;
    if (ey - ex < -80) {
      r = {ay / ax, 0.0L};
      r = atan_kernel(r);
    } else if (ex - ey < -80) {
      r = subtract(kPio2, Dw{ax / ay, 0.0L});
    } else {
      r = atan_ratio({times_pow2(ay, -top), 0.0L}, {times_pow2(ax, -top), 0.0L});
    }
    if (left) r = subtract(kPi, r);
  }
  const long double v = rounded(r);
  return sign_bit(y) ? -v : v;
}

long double asin(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a > 1.0L) return kNaN;
  if (a < 0x1p-33L) return x;
  const long double v = rounded(atan_ratio({a, 0.0L}, cofactor(a)));
  return x < 0.0L ? -v : v;
}

long double acos(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a > 1.0L) return kNaN;
  const Dw r = atan_ratio(cofactor(a), {a, 0.0L});
  return rounded(x < 0.0L ? subtract(kPi, r) : r);
}

long double sinh(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a < 0x1p-33L) return x;
  long double v;
  if (a > 11400.0L) {
    v = kInf;
  } else if (a > 46.0L) {  // e^-a below 2^-132 e^a
    const ExpParts e = exp_core(a, 0.0L);
    v = scale(e.hi + e.lo, e.m - 1);
  } else {
    // (m + m/(m + 1))/2 with m = e^a - 1: no cancellation.
    const Dw m = expm1_dw(a);
    Dw u = two_sum(m.hi, 1.0L);
    u.lo += m.lo;
    const Dw q = divide(m, u);
    const Dw s = two_sum(m.hi, q.hi);
    v = 0.5L * (s.hi + (s.lo + (m.lo + q.lo)));
  }
  return x < 0.0L ? -v : v;
}

long double cosh(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a > 11400.0L) return kInf;
  const ExpParts e = exp_core(a, 0.0L);
  if (a > 46.0L) return scale(e.hi + e.lo, e.m - 1);
  const long double f = pow2(e.m);
  const Dw big = fast_two_sum(e.hi * f, e.lo * f);
  const Dw small = divide({1.0L, 0.0L}, big);
  const Dw s = fast_two_sum(big.hi, small.hi);
  return 0.5L * (s.hi + (s.lo + (big.lo + small.lo)));
}

long double tanh(long double x) {
  if (is_nan(x)) return x;
  const long double a = abs_of(x);
  if (a < 0x1p-33L) return x;
  long double v = 1.0L;  // 1 - tanh a < 2^-65 beyond 23
  if (a <= 23.0L) {
    // m/(m + 2) with m = e^(2a) - 1.
    const Dw m = expm1_dw(2.0L * a);
    Dw u = two_sum(m.hi, 2.0L);
    u.lo += m.lo;
    v = rounded(divide(m, u));
  }
  return x < 0.0L ? -v : v;
}

}  // namespace x87
}  // namespace zolcorr
