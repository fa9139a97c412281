#pragma once

#include <arpa/nameser.h>
#include <cstdint>

// Constants shared by the whole resolver library: record types, the header
// bits a caller may ask for, and the UDP payload size announced with EDNS0.
//
// The record types carry the IANA TYPE codes (the values of libresolv's
// ns_type names).

namespace DNS {

constexpr int TYPE_A = ns_t_a;
constexpr int TYPE_NS = ns_t_ns;
constexpr int TYPE_MD = ns_t_md;
constexpr int TYPE_MF = ns_t_mf;
constexpr int TYPE_CNAME = ns_t_cname;
constexpr int TYPE_SOA = ns_t_soa;
constexpr int TYPE_MB = ns_t_mb;
constexpr int TYPE_MG = ns_t_mg;
constexpr int TYPE_MR = ns_t_mr;
constexpr int TYPE_NULL = ns_t_null;
constexpr int TYPE_WKS = ns_t_wks;
constexpr int TYPE_PTR = ns_t_ptr;
constexpr int TYPE_HINFO = ns_t_hinfo;
constexpr int TYPE_MINFO = ns_t_minfo;
constexpr int TYPE_MX = ns_t_mx;
constexpr int TYPE_TXT = ns_t_txt;
constexpr int TYPE_RP = ns_t_rp;
constexpr int TYPE_AFSDB = ns_t_afsdb;
constexpr int TYPE_X25 = ns_t_x25;
constexpr int TYPE_ISDN = ns_t_isdn;
constexpr int TYPE_RT = ns_t_rt;
constexpr int TYPE_NSAP = ns_t_nsap;
constexpr int TYPE_NSAP_PTR = ns_t_nsap_ptr;
constexpr int TYPE_SIG = ns_t_sig;
constexpr int TYPE_KEY = ns_t_key;
constexpr int TYPE_PX = ns_t_px;
constexpr int TYPE_GPOS = ns_t_gpos;
constexpr int TYPE_AAAA = ns_t_aaaa;
constexpr int TYPE_LOC = ns_t_loc;
constexpr int TYPE_NXT = ns_t_nxt;
constexpr int TYPE_EID = ns_t_eid;
constexpr int TYPE_NIMLOC = ns_t_nimloc;
constexpr int TYPE_SRV = ns_t_srv;
constexpr int TYPE_ATMA = ns_t_atma;
constexpr int TYPE_NAPTR = ns_t_naptr;
constexpr int TYPE_KX = ns_t_kx;
constexpr int TYPE_CERT = ns_t_cert;
constexpr int TYPE_A6 = ns_t_a6;
constexpr int TYPE_DNAME = ns_t_dname;
constexpr int TYPE_SINK = ns_t_sink;
constexpr int TYPE_OPT = ns_t_opt;
constexpr int TYPE_APL = ns_t_apl;
constexpr int TYPE_DS = ns_t_ds;
constexpr int TYPE_SSHFP = ns_t_sshfp;
constexpr int TYPE_IPSECKEY = ns_t_ipseckey;
constexpr int TYPE_RRSIG = ns_t_rrsig;
constexpr int TYPE_NSEC = ns_t_nsec;
constexpr int TYPE_DNSKEY = ns_t_dnskey;
constexpr int TYPE_DHCID = ns_t_dhcid;
constexpr int TYPE_NSEC3 = ns_t_nsec3;
constexpr int TYPE_NSEC3PARAM = ns_t_nsec3param;
constexpr int TYPE_TLSA = ns_t_tlsa;
constexpr int TYPE_SMIMEA = ns_t_smimea;
constexpr int TYPE_HIP = ns_t_hip;
constexpr int TYPE_NINFO = ns_t_ninfo;
constexpr int TYPE_RKEY = ns_t_rkey;
constexpr int TYPE_TALINK = ns_t_talink;
constexpr int TYPE_CDS = ns_t_cds;
constexpr int TYPE_CDNSKEY = ns_t_cdnskey;
constexpr int TYPE_OPENPGPKEY = ns_t_openpgpkey;
constexpr int TYPE_CSYNC = ns_t_csync;
constexpr int TYPE_SPF = ns_t_spf;
constexpr int TYPE_UINFO = ns_t_uinfo;
constexpr int TYPE_UID = ns_t_uid;
constexpr int TYPE_GID = ns_t_gid;
constexpr int TYPE_UNSPEC = ns_t_unspec;
constexpr int TYPE_NID = ns_t_nid;
constexpr int TYPE_L32 = ns_t_l32;
constexpr int TYPE_L64 = ns_t_l64;
constexpr int TYPE_LP = ns_t_lp;
constexpr int TYPE_EUI48 = ns_t_eui48;
constexpr int TYPE_EUI64 = ns_t_eui64;
constexpr int TYPE_TKEY = ns_t_tkey;
constexpr int TYPE_TSIG = ns_t_tsig;
constexpr int TYPE_IXFR = ns_t_ixfr;
constexpr int TYPE_AXFR = ns_t_axfr;
constexpr int TYPE_MAILB = ns_t_mailb;
constexpr int TYPE_MAILA = ns_t_maila;
constexpr int TYPE_ANY = ns_t_any;
constexpr int TYPE_URI = ns_t_uri;
constexpr int TYPE_CAA = ns_t_caa;
constexpr int TYPE_AVC = ns_t_avc;
constexpr int TYPE_TA = ns_t_ta;
constexpr int TYPE_DLV = ns_t_dlv;

// Header bits a caller asks for (or-combined in DNS::Bits).
constexpr int BIT_AD = 1;
constexpr int BIT_CD = 2;
constexpr int BIT_DO = 4;
constexpr int BIT_RD = 8;

// UDP payload size announced in every OPT record, and the size of the
// buffer one datagram is read into.
constexpr uint64_t EDNSPacketSize = 1200;

// The port every name server is asked on.
constexpr uint16_t Port = 53;

} // namespace DNS
