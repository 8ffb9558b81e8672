"""The style sheet of the dashboards' CSS classes."""

css_class = """
<style>
.vn-table { border-collapse: collapse; font-size: 12px; }
.vn-table th, .vn-table td { border: 1px solid #ddd; padding: 2px 6px; }
.vn-table tr.excluded td { color: #999; text-decoration: line-through; }
.vn-table tr.highlight td { background: #fff3cd; }
.notification.info { color: #0c5460; background: #d1ecf1; padding: 4px 8px; }
.notification.warn { color: #856404; background: #fff3cd; padding: 4px 8px; }
.notification.error { color: #721c24; background: #f8d7da; padding: 4px 8px; }
</style>
"""
