// The library's AppID: the APPID replacement of every registry script the module applies.
#ifndef ORVANE_MODULE_APPID_H
#define ORVANE_MODULE_APPID_H

#define ORVANE_APPID_TEXT     "{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}"
#define ORVANE_APPID_WIDE_(s) L##s
#define ORVANE_APPID_WIDE(s)  ORVANE_APPID_WIDE_(s)
// Registry form, in braces, upper-case hexadecimal digits.
#define ORVANE_APPID_STRING ORVANE_APPID_WIDE(ORVANE_APPID_TEXT)

#endif
