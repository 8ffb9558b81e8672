"""The style sheet of the dashboards' CSS classes, and the icon-font link.

``css_class`` is one ``<style>`` element, which every dashboard displays in
its own output just before itself; ``font_awesome_link`` is the stylesheet link the
data dashboard displays for its Font Awesome 4.7.0 icons ("fa-history"). The
link is pinned to one file by its sha512 digest (subresource integrity), so
the browser refuses anything else served at that address. JupyterLab 4
ships its own icon font (Font Awesome 5 Free, which knows the 4.7 names), so
the icons also show where the address cannot be reached.
"""

FONT_AWESOME_URL = "https://cdnjs.cloudflare.com/ajax/libs/font-awesome/4.7.0/css/font-awesome.min.css"
FONT_AWESOME_SRI = "sha512-SfTiTlX6kk+qitfevl/7LibUOeJWlt9rbyDn92a1DqWOw9vWG2MFoays0sgObmWazO5BQPiFucnnEAjpAB+/Sw=="

font_awesome_link = (
    '<link rel="stylesheet" href="%s" integrity="%s" crossorigin="anonymous" '
    'referrerpolicy="no-referrer">' % (FONT_AWESOME_URL, FONT_AWESOME_SRI))

css_class = """
<style>
/* tables of VnWidget */
.vn-table { border-collapse: collapse; font-size: 12px; margin: 2px 0; }
.vn-table th, .vn-table td { border: 1px solid #ddd; padding: 2px 6px; text-align: left; }
.vn-table thead th { background: #f5f5f5; font-weight: 600; }
.vn-table tr.excluded td, .vn-table tr.excluded th { color: #999; text-decoration: line-through; }
.vn-table tr.highlight td, .vn-table tr.highlight th { background: #fff3cd; font-weight: 600; }
.vn-divider { border: 0; border-top: 1px solid #ddd; margin: 8px 0; width: 100%; }

/* message paragraphs */
.notification { margin: 4px 0; padding: 4px 8px; border-radius: 3px; border-left: 4px solid; }
.notification.info { color: #0c5460; background: #d1ecf1; border-left-color: #17a2b8; }
.notification.warn { color: #856404; background: #fff3cd; border-left-color: #ffc107; }
.notification.error { color: #721c24; background: #f8d7da; border-left-color: #dc3545; }

/* buttons */
.pbtn { min-width: 25px; padding: 0 6px; border-radius: 3px; }
.pbtn .fa { margin: 0; }
.split-btn { margin-left: auto; }
/* the registration row fills its area, so its model dropdown can show its value */
.register-btn { display: block; }
.register-btn-colab { display: flex; flex-flow: column; align-items: stretch; gap: 6px; }

/* cards, lists and forms */
.card { border: 1px solid #ddd; border-radius: 4px; padding: 10px; margin: 4px 0;
        box-shadow: 0 1px 2px rgba(0, 0, 0, 0.08); background: #fff; }
.inner-card { border: 1px solid #eee; border-radius: 3px; padding: 6px; margin: 3px 0; }
.list { border: 1px solid #eee; border-radius: 3px; padding: 2px 0; }
.list-item { padding: 2px 6px; border-bottom: 1px solid #f0f0f0; align-items: center; }
.list-item:last-child { border-bottom: 0; }
.form { align-items: flex-end; flex-wrap: wrap; }
.form p { margin: 4px 0; }
.input-width-with-parent .widget-text, .input-width-with-parent .widget-dropdown,
.input-width-with-parent input, .input-width-with-parent select { width: 100%; max-width: 100%; }
.fix-config-from-overflow { overflow: auto; max-height: 600px; }
.progress-train { width: 100%; }

/* A widget's own margins must not carry it past the box that holds it: a
   control of width 100% would otherwise leave an empty scrollbar under it. */
:is(.input-width-with-parent, .form, .card, .inner-card, .fix-img, .split-btn, .data-summary-tab)
  > .jupyter-widgets:not(.widget-box),
:is(.input-width-with-parent, .form, .card, .inner-card, .fix-img, .split-btn, .data-summary-tab)
  .widget-box > .jupyter-widgets:not(.widget-box) { max-width: calc(100% - 2 * var(--jp-widgets-margin)); }

/* tabs and panels */
.data-summary-tab { max-height: 420px; }
.data-summary-tab .jupyter-widgets.widget-output, .data-summary-tab .widget-output { overflow: auto; }
.narrow-tab .widget-toggle-button { width: auto; min-width: 90px; }
.inner-padding { padding: 6px 4px; }
.no-margin, .no-margin p { margin: 0; }

/* charts keep their own size inside narrow boxes */
.fix-img img { max-width: 100%; height: auto; }
.fix-img .widget-output { overflow: visible; }
</style>
"""
