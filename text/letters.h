// Which bytes are letters that have a case. The default is the 26 ASCII
// letters alone, byte for byte as QUORL has always cleaned; on request also
// CP437's eight case pairs: Ç/ç (0x80/0x87), ü/Ü (0x81/0x9A), é/É (0x82/0x90),
// ä/Ä (0x84/0x8E), å/Å (0x86/0x8F), æ/Æ (0x91/0x92), ö/Ö (0x94/0x99) and
// ñ/Ñ (0xA4/0xA5).
#pragma once

enum class Letters { ascii, cp437 };
