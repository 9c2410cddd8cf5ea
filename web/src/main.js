// The page's entry script: loads the client's WebAssembly module, handing it
// the functions over npm libraries it calls. The build resolves the two "qm:" imports to the
// compiled module factory and to the hashed address of its .wasm file.
import createClientModule from "qm:client-module";
import clientWasmUrl from "qm:client-wasm";
import { symbolModules } from "../../client/printing/page/symbols.mjs";

createClientModule({
  locateFile: (path) => (path.endsWith(".wasm") ? clientWasmUrl : path),
  // The receipt preview draws barcodes and QR codes with it (client/printing/symbols.h).
  qmSymbolModules: symbolModules,
}).catch((error) => {
  console.error("Quillmart could not start", error);
});
