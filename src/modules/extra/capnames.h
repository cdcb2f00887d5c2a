// The capability names of the terminal database, in the database's own
// order: termcap's two-letter codes and terminfo's names, for each of
// the boolean, numeric and string capabilities.  Each list is one string
// of names, each ended by a NUL, the list by an empty name.  Kept as
// characters, not as arrays of pointers, so that starting the shell
// relocates nothing for them.  (Listed from the database library's tables.)
#pragma once

// Each termcap code here is exactly two characters, so every entry takes three bytes and entry i
// begins at byte 3*i: the fourth code, index 3, starts at byte 9. The literal's own closing NUL
// follows the last written one, which forms the empty name that ends the list. There are 44 codes,
// and the nth of them pairs with the nth name in tiboolnames.
constexpr char tcboolcodes[] =
    "bw\0" "am\0" "xb\0" "xs\0" "xn\0" "eo\0" "gn\0" "hc\0" "km\0" "hs\0" "in\0" "da\0" "db\0"
    "mi\0" "ms\0" "os\0" "es\0" "xt\0" "hz\0" "ul\0" "xo\0" "nx\0" "5i\0" "HC\0" "NR\0" "NP\0"
    "ND\0" "cc\0" "ut\0" "hl\0" "YA\0" "YB\0" "YC\0" "YD\0" "YE\0" "YF\0" "YG\0" "bs\0" "ns\0"
    "nc\0" "MT\0" "NL\0" "pt\0" "xr\0";
// Numeric codes, 39 of them, in the same order as the 39 names in tinumnames, so index 0 here and
// index 0 there name one capability. As in each termcap list, an entry is two characters plus a
// NUL, so a code's index is its byte offset divided by three.
constexpr char tcnumcodes[] =
    "co\0" "it\0" "li\0" "lm\0" "sg\0" "pb\0" "vt\0" "ws\0" "Nl\0" "lh\0" "lw\0" "ma\0" "MW\0"
    "Co\0" "pa\0" "NC\0" "Ya\0" "Yb\0" "Yc\0" "Yd\0" "Ye\0" "Yf\0" "Yg\0" "Yh\0" "Yi\0" "Yj\0"
    "Yk\0" "Yl\0" "Ym\0" "Yn\0" "BT\0" "Yo\0" "Yp\0" "ug\0" "dC\0" "dN\0" "dB\0" "dT\0" "kn\0";
// Punctuation such as ';', '@', '%', '&', '*', '#' and '!' appears as an ordinary character of a
// code, so anything scanning this list must compare bytes and give none of them a meaning. A code
// can appear more than once, ML for one, so a search from the start finds only its first position.
constexpr char tcstrcodes[] =
    "bt\0" "bl\0" "cr\0" "cs\0" "ct\0" "cl\0" "ce\0" "cd\0" "ch\0" "CC\0" "cm\0" "do\0" "ho\0"
    "vi\0" "le\0" "CM\0" "ve\0" "nd\0" "ll\0" "up\0" "vs\0" "dc\0" "dl\0" "ds\0" "hd\0" "as\0"
    "mb\0" "md\0" "ti\0" "dm\0" "mh\0" "im\0" "mk\0" "mp\0" "mr\0" "so\0" "us\0" "ec\0" "ae\0"
    "me\0" "te\0" "ed\0" "ei\0" "se\0" "ue\0" "vb\0" "ff\0" "fs\0" "i1\0" "is\0" "i3\0" "if\0"
    "ic\0" "al\0" "ip\0" "kb\0" "ka\0" "kC\0" "kt\0" "kD\0" "kL\0" "kd\0" "kM\0" "kE\0" "kS\0"
    "k0\0" "k1\0" "k;\0" "k2\0" "k3\0" "k4\0" "k5\0" "k6\0" "k7\0" "k8\0" "k9\0" "kh\0" "kI\0"
    "kA\0" "kl\0" "kH\0" "kN\0" "kP\0" "kr\0" "kF\0" "kR\0" "kT\0" "ku\0" "ke\0" "ks\0" "l0\0"
    "l1\0" "la\0" "l2\0" "l3\0" "l4\0" "l5\0" "l6\0" "l7\0" "l8\0" "l9\0" "mo\0" "mm\0" "nw\0"
    "pc\0" "DC\0" "DL\0" "DO\0" "IC\0" "SF\0" "AL\0" "LE\0" "RI\0" "SR\0" "UP\0" "pk\0" "pl\0"
    "px\0" "ps\0" "pf\0" "po\0" "rp\0" "r1\0" "r2\0" "r3\0" "rf\0" "rc\0" "cv\0" "sc\0" "sf\0"
    "sr\0" "sa\0" "st\0" "wi\0" "ta\0" "ts\0" "uc\0" "hu\0" "iP\0" "K1\0" "K3\0" "K2\0" "K4\0"
    "K5\0" "pO\0" "rP\0" "ac\0" "pn\0" "kB\0" "SX\0" "RX\0" "SA\0" "RA\0" "XN\0" "XF\0" "eA\0"
    "LO\0" "LF\0" "@1\0" "@2\0" "@3\0" "@4\0" "@5\0" "@6\0" "@7\0" "@8\0" "@9\0" "@0\0" "%1\0"
    "%2\0" "%3\0" "%4\0" "%5\0" "%6\0" "%7\0" "%8\0" "%9\0" "%0\0" "&1\0" "&2\0" "&3\0" "&4\0"
    "&5\0" "&6\0" "&7\0" "&8\0" "&9\0" "&0\0" "*1\0" "*2\0" "*3\0" "*4\0" "*5\0" "*6\0" "*7\0"
    "*8\0" "*9\0" "*0\0" "#1\0" "#2\0" "#3\0" "#4\0" "%a\0" "%b\0" "%c\0" "%d\0" "%e\0" "%f\0"
    "%g\0" "%h\0" "%i\0" "%j\0" "!1\0" "!2\0" "!3\0" "RF\0" "F1\0" "F2\0" "F3\0" "F4\0" "F5\0"
    "F6\0" "F7\0" "F8\0" "F9\0" "FA\0" "FB\0" "FC\0" "FD\0" "FE\0" "FF\0" "FG\0" "FH\0" "FI\0"
    "FJ\0" "FK\0" "FL\0" "FM\0" "FN\0" "FO\0" "FP\0" "FQ\0" "FR\0" "FS\0" "FT\0" "FU\0" "FV\0"
    "FW\0" "FX\0" "FY\0" "FZ\0" "Fa\0" "Fb\0" "Fc\0" "Fd\0" "Fe\0" "Ff\0" "Fg\0" "Fh\0" "Fi\0"
    "Fj\0" "Fk\0" "Fl\0" "Fm\0" "Fn\0" "Fo\0" "Fp\0" "Fq\0" "Fr\0" "cb\0" "MC\0" "ML\0" "MR\0"
    "Lf\0" "SC\0" "DK\0" "RC\0" "CW\0" "WG\0" "HU\0" "DI\0" "QD\0" "TO\0" "PU\0" "fh\0" "PA\0"
    "WA\0" "u0\0" "u1\0" "u2\0" "u3\0" "u4\0" "u5\0" "u6\0" "u7\0" "u8\0" "u9\0" "op\0" "oc\0"
    "Ic\0" "Ip\0" "sp\0" "Sf\0" "Sb\0" "ZA\0" "ZB\0" "ZC\0" "ZD\0" "ZE\0" "ZF\0" "ZG\0" "ZH\0"
    "ZI\0" "ZJ\0" "ZK\0" "ZL\0" "ZM\0" "ZN\0" "ZO\0" "ZP\0" "ZQ\0" "ZR\0" "ZS\0" "ZT\0" "ZU\0"
    "ZV\0" "ZW\0" "ZX\0" "ZY\0" "ZZ\0" "Za\0" "Zb\0" "Zc\0" "Zd\0" "Ze\0" "Zf\0" "Zg\0" "Zh\0"
    "Zi\0" "Zj\0" "Zk\0" "Zl\0" "Zm\0" "Zn\0" "Zo\0" "Zp\0" "Zq\0" "Zr\0" "Zs\0" "Zt\0" "Zu\0"
    "Zv\0" "Zw\0" "Zx\0" "Zy\0" "Km\0" "Mi\0" "RQ\0" "Gm\0" "AF\0" "AB\0" "xl\0" "dv\0" "ci\0"
    "s0\0" "s1\0" "s2\0" "s3\0" "ML\0" "MT\0" "Xy\0" "Zz\0" "Yv\0" "Yw\0" "Yx\0" "Yy\0" "Yz\0"
    "YZ\0" "S1\0" "S2\0" "S3\0" "S4\0" "S5\0" "S6\0" "S7\0" "S8\0" "Xh\0" "Xl\0" "Xo\0" "Xr\0"
    "Xt\0" "Xv\0" "sA\0" "YI\0" "i2\0" "rs\0" "nl\0" "bc\0" "ko\0" "ma\0" "G2\0" "G3\0" "G1\0"
    "G4\0" "GR\0" "GL\0" "GU\0" "GD\0" "GH\0" "GV\0" "GC\0" "ml\0" "mu\0" "bx\0";
// Terminfo names vary in length, so the nth name is found by stepping past n NULs from the start
// rather than by arithmetic. The names beginning OT close the list and pair, position for
// position, with the last seven codes of tcboolcodes: OTbs at index 37 with bs at index 37,
// through OTxr with xr.
constexpr char tiboolnames[] =
    "bw\0" "am\0" "xsb\0" "xhp\0" "xenl\0" "eo\0" "gn\0" "hc\0" "km\0" "hs\0" "in\0" "da\0" "db\0"
    "mir\0" "msgr\0" "os\0" "eslok\0" "xt\0" "hz\0" "ul\0" "xon\0" "nxon\0" "mc5i\0" "chts\0"
    "nrrmc\0" "npc\0" "ndscr\0" "ccc\0" "bce\0" "hls\0" "xhpa\0" "crxm\0" "daisy\0" "xvpa\0" "sam\0"
    "cpix\0" "lpix\0" "OTbs\0" "OTns\0" "OTnc\0" "OTMT\0" "OTNL\0" "OTpt\0" "OTxr\0";
// Worked offsets: cols takes bytes 0 to 4 and it takes bytes 5 to 7, so lines, index 2, starts at
// byte 8. The OT names again end the list and match the last six termcap numeric codes, ug through
// kn.
constexpr char tinumnames[] =
    "cols\0" "it\0" "lines\0" "lm\0" "xmc\0" "pb\0" "vt\0" "wsl\0" "nlab\0" "lh\0" "lw\0" "ma\0"
    "wnum\0" "colors\0" "pairs\0" "ncv\0" "bufsz\0" "spinv\0" "spinh\0" "maddr\0" "mjump\0" "mcs\0"
    "mls\0" "npins\0" "orc\0" "orl\0" "orhi\0" "orvi\0" "cps\0" "widcs\0" "btns\0" "bitwin\0"
    "bitype\0" "OTug\0" "OTdC\0" "OTdN\0" "OTdB\0" "OTdT\0" "OTkn\0";
// Position follows the database's order, not alphabetical order: kf0, kf1, kf10, kf2 run in that
// sequence, so neither sorting nor name length can stand in for counting entries from the start.
// The OT names at the end pair by name with i2, rs, nl and the other codes near the end of
// tcstrcodes.
constexpr char tistrnames[] =
    "cbt\0" "bel\0" "cr\0" "csr\0" "tbc\0" "clear\0" "el\0" "ed\0" "hpa\0" "cmdch\0" "cup\0"
    "cud1\0" "home\0" "civis\0" "cub1\0" "mrcup\0" "cnorm\0" "cuf1\0" "ll\0" "cuu1\0" "cvvis\0"
    "dch1\0" "dl1\0" "dsl\0" "hd\0" "smacs\0" "blink\0" "bold\0" "smcup\0" "smdc\0" "dim\0" "smir\0"
    "invis\0" "prot\0" "rev\0" "smso\0" "smul\0" "ech\0" "rmacs\0" "sgr0\0" "rmcup\0" "rmdc\0"
    "rmir\0" "rmso\0" "rmul\0" "flash\0" "ff\0" "fsl\0" "is1\0" "is2\0" "is3\0" "if\0" "ich1\0"
    "il1\0" "ip\0" "kbs\0" "ktbc\0" "kclr\0" "kctab\0" "kdch1\0" "kdl1\0" "kcud1\0" "krmir\0"
    "kel\0" "ked\0" "kf0\0" "kf1\0" "kf10\0" "kf2\0" "kf3\0" "kf4\0" "kf5\0" "kf6\0" "kf7\0" "kf8\0"
    "kf9\0" "khome\0" "kich1\0" "kil1\0" "kcub1\0" "kll\0" "knp\0" "kpp\0" "kcuf1\0" "kind\0"
    "kri\0" "khts\0" "kcuu1\0" "rmkx\0" "smkx\0" "lf0\0" "lf1\0" "lf10\0" "lf2\0" "lf3\0" "lf4\0"
    "lf5\0" "lf6\0" "lf7\0" "lf8\0" "lf9\0" "rmm\0" "smm\0" "nel\0" "pad\0" "dch\0" "dl\0" "cud\0"
    "ich\0" "indn\0" "il\0" "cub\0" "cuf\0" "rin\0" "cuu\0" "pfkey\0" "pfloc\0" "pfx\0" "mc0\0"
    "mc4\0" "mc5\0" "rep\0" "rs1\0" "rs2\0" "rs3\0" "rf\0" "rc\0" "vpa\0" "sc\0" "ind\0" "ri\0"
    "sgr\0" "hts\0" "wind\0" "ht\0" "tsl\0" "uc\0" "hu\0" "iprog\0" "ka1\0" "ka3\0" "kb2\0" "kc1\0"
    "kc3\0" "mc5p\0" "rmp\0" "acsc\0" "pln\0" "kcbt\0" "smxon\0" "rmxon\0" "smam\0" "rmam\0"
    "xonc\0" "xoffc\0" "enacs\0" "smln\0" "rmln\0" "kbeg\0" "kcan\0" "kclo\0" "kcmd\0" "kcpy\0"
    "kcrt\0" "kend\0" "kent\0" "kext\0" "kfnd\0" "khlp\0" "kmrk\0" "kmsg\0" "kmov\0" "knxt\0"
    "kopn\0" "kopt\0" "kprv\0" "kprt\0" "krdo\0" "kref\0" "krfr\0" "krpl\0" "krst\0" "kres\0"
    "ksav\0" "kspd\0" "kund\0" "kBEG\0" "kCAN\0" "kCMD\0" "kCPY\0" "kCRT\0" "kDC\0" "kDL\0" "kslt\0"
    "kEND\0" "kEOL\0" "kEXT\0" "kFND\0" "kHLP\0" "kHOM\0" "kIC\0" "kLFT\0" "kMSG\0" "kMOV\0"
    "kNXT\0" "kOPT\0" "kPRV\0" "kPRT\0" "kRDO\0" "kRPL\0" "kRIT\0" "kRES\0" "kSAV\0" "kSPD\0"
    "kUND\0" "rfi\0" "kf11\0" "kf12\0" "kf13\0" "kf14\0" "kf15\0" "kf16\0" "kf17\0" "kf18\0"
    "kf19\0" "kf20\0" "kf21\0" "kf22\0" "kf23\0" "kf24\0" "kf25\0" "kf26\0" "kf27\0" "kf28\0"
    "kf29\0" "kf30\0" "kf31\0" "kf32\0" "kf33\0" "kf34\0" "kf35\0" "kf36\0" "kf37\0" "kf38\0"
    "kf39\0" "kf40\0" "kf41\0" "kf42\0" "kf43\0" "kf44\0" "kf45\0" "kf46\0" "kf47\0" "kf48\0"
    "kf49\0" "kf50\0" "kf51\0" "kf52\0" "kf53\0" "kf54\0" "kf55\0" "kf56\0" "kf57\0" "kf58\0"
    "kf59\0" "kf60\0" "kf61\0" "kf62\0" "kf63\0" "el1\0" "mgc\0" "smgl\0" "smgr\0" "fln\0" "sclk\0"
    "dclk\0" "rmclk\0" "cwin\0" "wingo\0" "hup\0" "dial\0" "qdial\0" "tone\0" "pulse\0" "hook\0"
    "pause\0" "wait\0" "u0\0" "u1\0" "u2\0" "u3\0" "u4\0" "u5\0" "u6\0" "u7\0" "u8\0" "u9\0" "op\0"
    "oc\0" "initc\0" "initp\0" "scp\0" "setf\0" "setb\0" "cpi\0" "lpi\0" "chr\0" "cvr\0" "defc\0"
    "swidm\0" "sdrfq\0" "sitm\0" "slm\0" "smicm\0" "snlq\0" "snrmq\0" "sshm\0" "ssubm\0" "ssupm\0"
    "sum\0" "rwidm\0" "ritm\0" "rlm\0" "rmicm\0" "rshm\0" "rsubm\0" "rsupm\0" "rum\0" "mhpa\0"
    "mcud1\0" "mcub1\0" "mcuf1\0" "mvpa\0" "mcuu1\0" "porder\0" "mcud\0" "mcub\0" "mcuf\0" "mcuu\0"
    "scs\0" "smgb\0" "smgbp\0" "smglp\0" "smgrp\0" "smgt\0" "smgtp\0" "sbim\0" "scsd\0" "rbim\0"
    "rcsd\0" "subcs\0" "supcs\0" "docr\0" "zerom\0" "csnm\0" "kmous\0" "minfo\0" "reqmp\0" "getm\0"
    "setaf\0" "setab\0" "pfxl\0" "devt\0" "csin\0" "s0ds\0" "s1ds\0" "s2ds\0" "s3ds\0" "smglr\0"
    "smgtb\0" "birep\0" "binel\0" "bicr\0" "colornm\0" "defbi\0" "endbi\0" "setcolor\0" "slines\0"
    "dispc\0" "smpch\0" "rmpch\0" "smsc\0" "rmsc\0" "pctrm\0" "scesc\0" "scesa\0" "ehhlm\0"
    "elhlm\0" "elohlm\0" "erhlm\0" "ethlm\0" "evhlm\0" "sgr1\0" "slength\0" "OTi2\0" "OTrs\0"
    "OTnl\0" "OTbc\0" "OTko\0" "OTma\0" "OTG2\0" "OTG3\0" "OTG1\0" "OTG4\0" "OTGR\0" "OTGL\0"
    "OTGU\0" "OTGD\0" "OTGH\0" "OTGV\0" "OTGC\0" "meml\0" "memu\0" "box1\0";
