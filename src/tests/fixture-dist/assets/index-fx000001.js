import { greeting } from "./ui-fx000001.js";

const note = document.createElement("p");
note.id = "fixture-ready";
note.textContent = greeting;
document.getElementById("root").append(note);
