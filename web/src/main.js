// The page's entry script: loads the client's WebAssembly module. The build
// resolves the two "qm:" imports to the compiled module factory and to the
// hashed address of its .wasm file.
import createClientModule from "qm:client-module";
import clientWasmUrl from "qm:client-wasm";

createClientModule({
  locateFile: (path) => (path.endsWith(".wasm") ? clientWasmUrl : path),
}).catch((error) => {
  console.error("Quillmart could not start", error);
});
