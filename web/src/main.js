// The page's entry script: loads the client's WebAssembly module, handing it
// the functions over npm libraries it calls. The build resolves the two "qm:" imports to the
// compiled module factory and to the hashed address of its .wasm file.
import createClientModule from "qm:client-module";
import clientWasmUrl from "qm:client-wasm";

// The entry document started compiling the module before this script loaded (self.qmClientWasm,
// see web/scripts/assemble.mjs); the module is instantiated from that compilation.
function instantiateEarlyCompiled(imports, receiveInstance) {
  self.qmClientWasm
    .then((compiled) =>
      WebAssembly.instantiate(compiled, imports).then((instance) => receiveInstance(instance, compiled)),
    )
    .catch((error) => console.error("Quillmart could not start", error));
  return {};
}

createClientModule({
  locateFile: (path) => (path.endsWith(".wasm") ? clientWasmUrl : path),
  instantiateWasm: instantiateEarlyCompiled,
}).then(
  (module) => {
    // The receipt preview draws barcodes and QR codes with these libraries
    // (client/printing/symbols.h). No first screen needs them, so they load after it; until
    // they are there the preview draws a symbol as a labelled box.
    import("../../client/printing/page/symbols.mjs").then(
      ({ symbolModules }) => {
        module.qmSymbolModules = symbolModules;
      },
      (error) => console.error("The receipt preview's barcode drawing could not load", error),
    );
  },
  (error) => console.error("Quillmart could not start", error),
);
