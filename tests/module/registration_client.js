// An automation client of the stream filer: creates it by each ProgID and calls it
// through IDispatch only (late binding by name). Run by cscript; prints one line per
// step, which the calling test compares.
var progIds = ["Orvane.KvIStreamFiler.1", "Orvane.KvIStreamFiler"];
for (var i = 0; i < progIds.length; ++i) {
    var filer = new ActiveXObject(progIds[i]);
    // No stream is attached: SaveString writes nothing, LoadString hands out null
    // (an empty string here), Detach hands out 0.
    // Detach's address is a LONG_PTR: in a 64-bit process an 8-byte integer, which
    // JScript carries as it is but cannot compute with, so it goes to Echo unconverted.
    filer.SaveString("abc");
    WScript.Echo(progIds[i] + ": LoadString=[" + filer.LoadString() + "] Detach", filer.Detach());
    WScript.Echo(progIds[i] + ": Attach(0) returns " + typeof filer.Attach(0) + ", Detach", filer.Detach());
    // LoadSIZE_T's value (in a 64-bit process an unsigned 8-byte integer, as
    // uncomputable as Detach's) goes back to SaveSIZE_T as it is.
    filer.SaveSIZE_T(filer.LoadSIZE_T());
    WScript.Echo(progIds[i] + ": SaveSIZE_T(LoadSIZE_T()) accepted, LoadSIZE_T", filer.LoadSIZE_T());
    try {
        filer.NoSuchMethod();
        WScript.Echo(progIds[i] + ": NoSuchMethod accepted");
    } catch (e) {
        WScript.Echo(progIds[i] + ": NoSuchMethod refused");
    }
}
try {
    new ActiveXObject("Orvane.NoSuchClass");
    WScript.Echo("Orvane.NoSuchClass created");
} catch (e) {
    WScript.Echo("Orvane.NoSuchClass refused");
}
