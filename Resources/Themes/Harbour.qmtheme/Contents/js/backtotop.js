/* Puts a link back to the top of the page at the end of the content. */
(function () {
	function addLink() {
		var content = document.getElementById("content");
		if (!content || document.getElementById("back-to-top"))
			return;
		var link = document.createElement("a");
		link.id = "back-to-top";
		link.className = "back-to-top";
		link.href = "#top";
		link.appendChild(document.createTextNode("\u2191 Top"));
		content.appendChild(link);
	}
	if (document.readyState === "loading")
		document.addEventListener("DOMContentLoaded", addLink);
	else
		addLink();
})();
